// The application icon (144), drawn in code: a blue tile with a white arrow
// pointing up (an update) above a yellow bar (the device's memory).

#include "app/resource.h"
#include "app/resources.h"

#include <cstdlib>

namespace {

constexpr int kSize = 32;

// Blends each colour channel linearly from a at t = 0 towards b as t nears range, and forces alpha
// opaque; with t = 16 and range = 32, each channel is the mean of the two.
std::uint32_t Mix(std::uint32_t a, std::uint32_t b, int t, int range)
{
    auto channel = [&](int shift) {
        int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        return (std::uint32_t)((ca * (range - t) + cb * t) / range) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

// Tests whether a pixel lies in the square 1..30 with corners of radius 5. The point is clamped
// into the inner square 6..25 and must lie within 5 of the clamped point, so (1,1) is outside
// (distance squared 50) and (1,6) is inside (25).
bool InRoundedTile(int x, int y)
{
    constexpr int lo = 1, hi = kSize - 2, r = 5;
    if (x < lo || x > hi || y < lo || y > hi)
        return false;
    int cx = x < lo + r ? lo + r : (x > hi - r ? hi - r : x);
    int cy = y < lo + r ? lo + r : (y > hi - r ? hi - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool InArrow(int x, int y)
{
    // Head: a triangle from (15.5, 5) widening to 19 pixels at y = 14.
    if (y >= 5 && y <= 14) {
        // At y = 5, half is 1 and |2x - 31| <= 1 admits x = 15 and 16; at y = 14, half is 10 and
        // the bound 19 admits x = 6..25.
        int half = (y - 5) + 1;
        return std::abs(2 * x - 31) <= 2 * half - 1;
    }
    return y > 14 && y <= 21 && x >= 12 && x <= 19; // shaft
}

bool InBar(int x, int y) { return y >= 24 && y <= 26 && x >= 7 && x <= 24; }

} // namespace

fw::Icon ApplicationIcon()
{
    fw::Icon icon;
    icon.id = IDR_MAINFRAME;
    icon.width = icon.height = kSize;
    // Every pixel starts fully transparent, so whatever lies outside the tile stays clear.
    icon.argb.assign(kSize * kSize, 0x00000000u);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            std::uint32_t& px = icon.argb[y * kSize + x];
            if (!InRoundedTile(x, y))
                continue;
            // A tile pixel with any of its four neighbours outside the tile becomes the dark
            // outline, which takes precedence over the arrow and the bar.
            bool edge = !InRoundedTile(x - 1, y) || !InRoundedTile(x + 1, y) || !InRoundedTile(x, y - 1) ||
                        !InRoundedTile(x, y + 1);
            if (edge)
                px = 0xFF0A2A5Cu;
            else if (InArrow(x, y))
                px = 0xFFFFFFFFu;
            else if (InBar(x, y))
                px = 0xFFF5C518u;
            else
                px = Mix(0xFF3C82D8u, 0xFF123F86u, y, kSize);
        }
    return icon;
}
