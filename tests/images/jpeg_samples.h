#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace velloma::test {

// A 16 x 16 JPEG of one colour, given in the input colour space (3 or 4 samples) and stored
// as `stored`. Without markers there is neither a JFIF nor an Adobe marker and the component
// ids are 1, 2, 3..., so nothing in the data tells how the components were transformed.
inline std::vector<std::uint8_t> solid_jpeg(const std::vector<std::uint8_t>& pixel,
                                            J_COLOR_SPACE stored, bool markers = true) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = info.image_height = 16;
    info.input_components = static_cast<int>(pixel.size());
    info.in_color_space = pixel.size() == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    if (!markers) {
        info.write_JFIF_header = FALSE;
        info.write_Adobe_marker = FALSE;
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].component_id = c + 1;
    }
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 16; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    while (info.next_scanline < 16) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// Red stored as plain R, G, B samples with no marker saying so: only a PDF's
// /ColorTransform 0 tells the decoder.
inline std::vector<std::uint8_t> unmarked_rgb_jpeg() {
    return solid_jpeg({220, 20, 20}, JCS_RGB, false);
}

}  // namespace velloma::test
