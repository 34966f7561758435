// The media formats the system opens, as file dialogs list them: a name and
// its patterns. The control's FileFilter and the helper's built-in dialog
// filter are both made of this one list.
#pragma once

#include <string>
#include <string_view>

namespace vx {

struct MediaFormat {
    const char* name;
    const char* patterns;  // separated by ";"
};

inline constexpr MediaFormat kMediaFormats[] = {
    {"AVI Video", "*.avi"},
    {"Digital Video", "*.dv;*.dif"},
    {"MPEG Video", "*.mpg;*.mpe*;*.m1v;*.mpv"},
    {"MPEG Video (Moonlight indexed)", "*.mlmix"},
    {"QuickTime Video", "*.qt;*.mov;*.flc"},
    {"Windows Video", "*.asf;*.wmv"},
    {"Windows Media Playlist", "*.asx;*.wax;*.m3u;*.wpl;*.wvx;*.wmx"},
    {"Adobe Photoshop", "*.psd"},
    {"Amiga Interchange File Format", "*.iff"},
    {"CompuServe Graphics Interchange", "*.gif"},
    {"DICOM", "*.dcm"},
    {"JPEG - JFIF Compliant", "*.jpg;*.jpeg;*.jif"},
    {"JPEG 2000", "*.jp2;*.j2c;*.j2k;*.jpc;*.jpx;*.pgx"},
    {"Macintosh PICT", "*.pct"},
    {"Portable Bitmap/Greymap/Pixmap", "*.pbm;*.pgm;*.ppm;*.pnm"},
    {"Portable Network Graphics", "*.png"},
    {"SGI Image File", "*.sgi;*.rgb;*.rgba;*.bw"},
    {"Sun Raster Image", "*.ras"},
    {"Tagged Image File Format", "*.tif;*.tiff"},
    {"Truevison Targa", "*.tga"},
    {"Windows Bitmap", "*.bmp;*.dib;*.rle"},
    {"Zeiss Vision", "*.zvi"},
    {"Zsoft Paintbrush", "*.pcx"},
};

// One dialog filter entry: "name (patterns shown with commas)|patterns|".
inline std::string mediaFilterEntry(std::string_view name, std::string_view patterns) {
    std::string shown(patterns);
    for (char& c : shown)
        if (c == ';') c = ',';
    return std::string(name) + " (" + shown + ")|" + std::string(patterns) + "|";
}

// The whole filter: the combined entry of every format under 'combinedName'
// (no patterns in parentheses), all files, then one entry per format.
inline std::string mediaFilterText(std::string_view combinedName) {
    std::string entries, combined;
    for (const MediaFormat& f : kMediaFormats) {
        entries += mediaFilterEntry(f.name, f.patterns);
        if (!combined.empty()) combined += ";";
        combined += f.patterns;
    }
    return std::string(combinedName) + "|" + combined + "|" + mediaFilterEntry("All files", "*.*") +
           entries;
}

}  // namespace vx
