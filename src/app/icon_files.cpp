/*
 * Encodes an ARGB picture as a Windows .ico or an uncompressed PNG, writing every header by hand.
 * IcoFile pairs the picture with its HalfSize copy and writes a directory, followed by one
 * IcoImage per size. PngFile writes the signature, then IHDR, an IDAT whose filtered rows Stored
 * wraps in a zlib stream, and IEND. Each chunk goes through Chunk, which frames it with its length
 * and Crc32.
 */
#include "app/icon_files.h"

#include <array>

namespace {

// Writes little-endian, low byte first, as .ico fields and zlib stored-block lengths need; only
// the low 16 bits of v are written.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Writes big-endian, as PNG chunk lengths, dimensions, CRCs and the Adler-32 trailer need.
void Put32BigEndian(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One image of an .ico: a BITMAPINFOHEADER of twice the height (colour and
// mask), the BGRA rows bottom first, then the 1-bit mask (set: transparent),
// rows padded to 32 bits.
std::vector<std::uint8_t> IcoImage(const Pixels& icon)
{
    std::vector<std::uint8_t> out;
    // Each mask row gets one bit per pixel, rounded up to whole 32-bit words: both 32 and 16
    // pixels give 4 bytes.
    int const w = icon.width, h = icon.height, maskRow = ((w + 31) / 32) * 4;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(w));
    // The height is doubled because the colour rows and the mask rows follow each other.
    Put32(out, static_cast<std::uint32_t>(2 * h));
    Put16(out, 1);  // planes
    Put16(out, 32); // bits per pixel
    Put32(out, 0);  // BI_RGB
    // Gives the image size; for 32x32, 4096 colour bytes plus 128 mask bytes make 4224.
    Put32(out, static_cast<std::uint32_t>(w * h * 4 + maskRow * h));
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            Put32(out, icon.argb[static_cast<std::size_t>(y * w + x)]); // 0xAARRGGBB is B, G, R, A in memory
    for (int y = h - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskRow), 0);
        for (int x = 0; x < w; ++x)
            if ((icon.argb[static_cast<std::size_t>(y * w + x)] >> 24) == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    // Builds the reflected CRC-32 table for polynomial 0xEDB88320 once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starts from all ones and inverts at the end, as the PNG CRC requires.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the chunk type and data but not the length, so the type is placed before the
    // data in the hashed body.
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    Put32BigEndian(out, Crc32(body.data(), body.size()));
}

// A zlib stream of stored (uncompressed) blocks: an icon is small.
std::vector<std::uint8_t> Stored(const std::vector<std::uint8_t>& raw)
{
    // The zlib header declares deflate with a 32K window; 0x7801 is a multiple of 31, as the
    // header check requires.
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t pos = 0;
    do {
        // A stored block carries at most 65535 bytes, so a 32x32 PNG's 4128 raw bytes fit in one.
        // Empty input still produces one final empty block.
        std::size_t const n = std::min<std::size_t>(raw.size() - pos, 65535);
        // The block header byte carries BFINAL in bit 0 and BTYPE 0, meaning stored.
        out.push_back(pos + n == raw.size() ? 1 : 0);
        Put16(out, static_cast<std::uint32_t>(n));
        // NLEN is the one's complement of LEN, which lets a reader verify the length.
        Put16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                   raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 of the uncompressed bytes closes the zlib stream.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32BigEndian(out, (b << 16) | a);
    return out;
}

} // namespace

// An odd width or height drops its last column or row. Colours are weighted by alpha so that clear
// neighbours do not darken edges: one opaque white pixel with three clear ones gives white at
// alpha 63.
Pixels HalfSize(const Pixels& icon)
{
    Pixels half;
    half.width = icon.width / 2;
    half.height = icon.height / 2;
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x) {
            std::uint32_t alpha = 0, sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    std::uint32_t p = icon.argb[static_cast<std::size_t>((2 * y + dy) * icon.width + 2 * x + dx)];
                    std::uint32_t a = p >> 24;
                    alpha += a;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += ((p >> (16 - 8 * c)) & 0xFF) * a;
                }
            std::uint32_t px = (alpha / 4) << 24;
            // A block with no alpha at all stays 0, which also avoids dividing by zero.
            if (alpha)
                for (int c = 0; c < 3; ++c)
                    px |= (sum[c] / alpha) << (16 - 8 * c);
            half.argb.push_back(px);
        }
    return half;
}

std::vector<std::uint8_t> IcoFile(const Pixels& icon)
{
    std::vector<Pixels> sizes{icon, HalfSize(icon)};
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1); // an icon
    Put16(out, static_cast<std::uint32_t>(sizes.size()));
    std::vector<std::vector<std::uint8_t>> images;
    // Image data begins after the 6-byte header and one 16-byte entry per size, which is 38 bytes
    // for two sizes.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (const auto& s : sizes) {
        images.push_back(IcoImage(s));
        // The directory stores sizes as single bytes, so a width of 256 is written as 0, which
        // .ico reads as 256.
        out.push_back(static_cast<std::uint8_t>(s.width));
        out.push_back(static_cast<std::uint8_t>(s.height));
        out.push_back(0); // no palette
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<std::uint32_t>(images.back().size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images.back().size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

std::vector<std::uint8_t> PngFile(const Pixels& icon)
{
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    Put32BigEndian(header, static_cast<std::uint32_t>(icon.width));
    Put32BigEndian(header, static_cast<std::uint32_t>(icon.height));
    // The header bytes give bit depth 8 and colour type 6 (RGBA), then compression, filter and
    // interlace methods, all 0.
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, no interlace
    Chunk(out, "IHDR", header);
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < icon.height; ++y) {
        // Each scanline starts with its filter-type byte, where 0 means unfiltered.
        raw.push_back(0); // no filter
        for (int x = 0; x < icon.width; ++x) {
            std::uint32_t p = icon.argb[static_cast<std::size_t>(y * icon.width + x)];
            // Reorders 0xAARRGGBB into PNG's R, G, B, A byte order.
            raw.insert(raw.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
        }
    }
    Chunk(out, "IDAT", Stored(raw));
    Chunk(out, "IEND", {});
    return out;
}
