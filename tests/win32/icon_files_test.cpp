// The application icon as an .ico and a PNG: read back, every pixel where
// the drawn icon has it.
#include "app/icon_files.h"
#include "app/resources.h"

#include <gtest/gtest.h>

namespace {

// Reads four bytes at `at` as a little-endian value; .at() throws on a short file instead of
// reading past it. For example, bytes 00 00 01 00 give 0x00010000.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (std::uint32_t(b.at(at + 3)) << 24);
}
// Reads four bytes as a big-endian value, the order PNG uses for chunk lengths and IHDR fields.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t(b.at(at)) << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) | b.at(at + 3);
}

// Wraps the drawn application icon's size and ARGB pixels as the Pixels value that IcoFile,
// PngFile and HalfSize take.
Pixels Drawn()
{
    fw::Icon icon = ApplicationIcon();
    return {icon.width, icon.height, icon.argb};
}

} // namespace

// The ICO header is 6 bytes and each directory entry is 16, so entry n starts at 6 + 16n (22 for
// the 16-pixel image). Each image is a 40-byte bitmap header, then bottom-up 32-bit pixels, then a
// 1-bit mask.
TEST(IconFiles, IcoHoldsTheIconAt32And16PixelsWithItsMask)
{
    Pixels const icon = Drawn();
    std::vector<Pixels> const sizes{icon, HalfSize(icon)};
    std::vector<std::uint8_t> const ico = IcoFile(icon);
    ASSERT_EQ(Le32(ico, 0), 0x00010000u); // reserved 0, type 1 (icon)
    ASSERT_EQ(ico[4], 2);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const Pixels& want = sizes[n];
        std::size_t const entry = 6 + 16 * n;
        EXPECT_EQ(ico[entry], want.width);
        std::uint32_t const size = Le32(ico, entry + 8), offset = Le32(ico, entry + 12);
        // Stops before the pixel loop could index past the end of the file.
        ASSERT_LE(offset + size, ico.size());
        EXPECT_EQ(Le32(ico, offset + 4), static_cast<std::uint32_t>(want.width));
        EXPECT_EQ(Le32(ico, offset + 8), static_cast<std::uint32_t>(2 * want.height)); // colour and mask
        std::size_t const pixels = offset + 40, mask = pixels + 4u * want.width * want.height;
        // Mask rows are padded to whole 32-bit words: a 32-pixel row takes ((32+31)/32)*4 = 4
        // bytes, and a 16-pixel row also takes 4.
        int const maskRow = ((want.width + 31) / 32) * 4;
        // For the 32-pixel image this is 40 + 4096 + 4*32 = 4264 bytes.
        EXPECT_EQ(size, 40u + (mask - pixels) + maskRow * want.height);
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x) {
                int const row = want.height - 1 - y; // bottom row first
                std::uint32_t const px = want.argb[y * want.width + x];
                ASSERT_EQ(Le32(ico, pixels + 4 * (row * want.width + x)), px) << x << "," << y;
                // Bit 7 of each mask byte is the leftmost of its eight pixels. A set bit must
                // match exactly the pixels whose alpha is 0.
                bool const transparent = (ico[mask + row * maskRow + x / 8] >> (7 - x % 8)) & 1;
                ASSERT_EQ(transparent, (px >> 24) == 0) << x << "," << y;
            }
    }
}

// Walks the chunks after the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the
// data and a 4-byte CRC, hence the step of 12 + length.
TEST(IconFiles, PngCarriesEveryPixelInValidChunks)
{
    Pixels const icon = Drawn();
    std::vector<std::uint8_t> const png = PngFile(icon);
    ASSERT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    std::vector<std::uint8_t> raw;
    for (std::size_t at = 8; at < png.size();) {
        std::uint32_t const length = Be32(png, at);
        std::string const type(png.begin() + at + 4, png.begin() + at + 8);
        if (type == "IHDR") {
            EXPECT_EQ(Be32(png, at + 8), 32u);
            EXPECT_EQ(Be32(png, at + 12), 32u);
            // Bit depth 8 and colour type 6, four bytes per pixel.
            EXPECT_EQ(png[at + 16], 8);
            EXPECT_EQ(png[at + 17], 6); // RGBA
        } else if (type == "IDAT") {
            // zlib header, stored blocks, Adler-32
            for (std::size_t b = at + 10; b < at + 8 + length - 4;) {
                // Chunk data begins at at + 8, and the 2-byte zlib header is skipped. Each stored
                // block is a header byte, LEN (little-endian) and NLEN, so n bytes of data start 5
                // bytes in, and the loop stops before the 4-byte Adler-32.
                std::uint32_t const n = png[b + 1] | (png[b + 2] << 8);
                raw.insert(raw.end(), png.begin() + b + 5, png.begin() + b + 5 + n);
                b += 5 + n;
            }
        }
        at += 12 + length;
        ASSERT_LE(at, png.size());
    }
    // 32 rows, each a filter byte plus 32 RGBA pixels: 32 * 129 = 4128 bytes.
    ASSERT_EQ(raw.size(), 32u * (1 + 32 * 4));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint8_t* p = &raw[y * (1 + 32 * 4) + 1 + 4 * x];
            std::uint32_t const want = icon.argb[y * 32 + x];
            // PNG stores R, G, B, A; they are repacked as ARGB to compare with the drawn pixel.
            ASSERT_EQ((std::uint32_t(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2], want) << x << "," << y;
        }
}

// Alpha is the plain mean, (255+128+128)/4 = 127. Colours are weighted by alpha and divided by the
// alpha sum 511: red 255*255/511 = 127, blue 2*128*255/511 = 127, and the transparent green adds
// nothing.
TEST(IconFiles, HalfSizeWeighsColoursByTheirAlpha)
{
    // One 2x2 block: opaque red, transparent green (its colour must not bleed in), and two half-transparent blues.
    Pixels const block{2, 2, {0xFFFF0000u, 0x0000FF00u, 0x800000FFu, 0x800000FFu}};
    Pixels const half = HalfSize(block);
    ASSERT_EQ(half.argb.size(), 1u);
    std::uint32_t const alpha = (0xFF + 0x80 + 0x80) / 4;
    std::uint32_t const red = 0xFF * 0xFF / (0xFF + 0x80 + 0x80), blue = 0xFF * 0x100 / (0xFF + 0x80 + 0x80);
    EXPECT_EQ(half.argb[0], (alpha << 24) | (red << 16) | blue);
    // A fully transparent block, whose alpha sum is zero, must come out as 0.
    EXPECT_EQ(HalfSize(Pixels{2, 2, {0, 0, 0, 0}}).argb[0], 0u);
}
