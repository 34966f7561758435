// JPEG 2000 fixtures: lossless codestreams (and JP2 files) of known samples,
// the wavelet files of the tests.
#pragma once

#include <openjpeg.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace test {

// Sample of component c at (x, y).
using Pattern = std::function<int(int c, int x, int y)>;

// A lossless JPEG 2000 codestream of the pattern, or a JP2 file around it
// (which tells the colour space).
inline bool writeCodestream(const std::string& path, int w, int h, int components, int precision,
                            OPJ_COLOR_SPACE space, const Pattern& pattern, bool jp2 = false) {
    std::vector<opj_image_cmptparm_t> parameters(static_cast<size_t>(components));
    for (auto& p : parameters) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = OPJ_UINT32(precision);
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(components), parameters.data(), space);
    if (!image) return false;
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    for (int c = 0; c < components; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image->comps[c].data[y * w + x] = pattern(c, x, y);
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;  // lossless
    settings.cp_disto_alloc = 1;
    settings.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    const bool ok = codec && stream && opj_setup_encoder(codec, &settings, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

}  // namespace test
