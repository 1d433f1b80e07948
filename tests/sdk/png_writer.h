/* PNG test files written with libpng itself, for the tests that draw documents. */
#ifndef NOTEVA_TESTS_SDK_PNG_WRITER_H
#define NOTEVA_TESTS_SDK_PNG_WRITER_H

#include <png.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/* One sample per byte (sub-byte depths are packed by libpng), channels interleaved. */
using RowFn = std::function<std::vector<uint8_t>(int row)>;

struct PngFile {
    int width = 1, height = 1;
    int colorType = PNG_COLOR_TYPE_GRAY;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    RowFn row;
};

inline bool writePng(const std::string &path, const PngFile &spec)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_check_for_invalid_index(png, 0); /* damaged files are written on purpose */
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    png_write_info(png, info);
    if (spec.bitDepth < 8)
        png_set_packing(png);
    const int passes = spec.interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < spec.height; y++) {
            std::vector<uint8_t> data = spec.row(y);
            png_write_row(png, data.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

/* The palette of the document tests: entry i is (i * 53, i * 101, 255 - i * 7). */
inline std::vector<png_color> palette(int n)
{
    std::vector<png_color> entries;
    for (int i = 0; i < n; i++)
        entries.push_back({static_cast<png_byte>(i * 53), static_cast<png_byte>(i * 101),
                           static_cast<png_byte>(255 - i * 7)});
    return entries;
}

/* A w x h document of `channels` samples a pixel, each sample(col, row, channel), with palette(paletteSize). */
inline PngFile patternedPng(int w, int h, int colorType, int bitDepth, int channels, int paletteSize,
                            std::function<int(int, int, int)> sample)
{
    PngFile spec;
    spec.width = w;
    spec.height = h;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    spec.palette = palette(paletteSize);
    spec.row = [=](int row) {
        std::vector<uint8_t> data;
        for (int col = 0; col < w; col++)
            for (int ch = 0; ch < channels; ch++)
                data.push_back(static_cast<uint8_t>(sample(col, row, ch)));
        return data;
    };
    return spec;
}

#endif
