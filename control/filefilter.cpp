#include "filefilter.h"

#include "vx/comptr.h"

namespace vx::control {
namespace {

struct Format {
    const char* name;
    const char* patterns;  // separated by ";"
};

constexpr Format kFormats[] = {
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

std::string entry(const std::string& name, const std::string& patterns) {
    std::string shown = patterns;
    for (char& c : shown)
        if (c == ';') c = ',';
    return name + " (" + shown + ")|" + patterns + "|";
}

std::u16string build() {
    std::string entries, combined;
    for (const auto& f : kFormats) {
        entries += entry(f.name, f.patterns);
        if (!combined.empty()) combined += ";";
        combined += f.patterns;
    }
    return toUtf16("All supported media formats|" + combined + "|" + entry("All files", "*.*") +
                   entries);
}

}  // namespace

const std::u16string& fileFilterText() {
    static const std::u16string text = build();
    return text;
}

}  // namespace vx::control
