// The application icon as files for the systems' own icon machinery: a
// Windows .ico (the resource compiler links it in as icon 144) and a PNG
// (the Linux desktop entry's icon). Both are made from the drawn icon, so the
// window, the program file and the menu entry show the same picture.
#pragma once

// Needs no framework or Windows header, so that programs on either side use it.
#include <cstdint>
#include <vector>

// A picture: width x height pixels, 0xAARRGGBB, rows top first.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

// An .ico holding the picture at its own size and at half that size (32 and
// 16 pixels for the icon), 32-bit with alpha.
std::vector<std::uint8_t> IcoFile(const Pixels& picture);
// An RGBA PNG of the picture (uncompressed: icons and test pictures are small).
std::vector<std::uint8_t> PngFile(const Pixels& picture);
// The picture at half its size, each pixel the mean of four (alpha-weighted).
Pixels HalfSize(const Pixels& picture);
