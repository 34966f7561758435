// The small GTK dialogs of the system: the choice of a video compressor with
// its settings, shown by the writer and by the save options of a copy.
#pragma once

#include <string>
#include <vector>

namespace vx::dialogs {

struct CompressorEntry {
    std::string code;  // four characters
    std::string name;
};

// What the dialog edits. The code "DIB " stands for uncompressed frames.
struct CompressorChoice {
    std::string code;
    bool keyFrames = true;
    int keyEvery = 1;
    int quality = 7500;  // 0 … 10000; below 0 the compressor's default
    bool dataRate = false;
    int kilobytesPerSecond = 0;
};

enum class Answer { Confirmed, Cancelled, Unavailable };

// Shows the dialog modally (its own main loop); Unavailable when no display
// can be opened. The choice is changed only when confirmed. The widgets carry
// names for programs that drive the dialog: "compressor", "quality",
// "key-frames", "key-every", "data-rate", "kilobytes".
Answer chooseCompressor(const std::string& caption, const std::vector<CompressorEntry>& entries,
                        CompressorChoice& choice);

}  // namespace vx::dialogs
