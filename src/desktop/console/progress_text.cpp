/*
 * Formats a byte-counting progress control as one console line. ProgressText clamps the position
 * into the range, derives a whole percent and a bar fill, and appends a rate that Rate scales to
 * B/s, KiB/s or MiB/s.
 */
#include "desktop/console/progress_text.h"

#include <algorithm>
#include <cstdio>

namespace fw {
namespace {

std::string Rate(double bytesPerSecond)
{
    char buf[32];
    // Each unit is used from one whole of it upward: 11571 B/s prints as 11.3 KiB/s.
    if (bytesPerSecond >= 1024.0 * 1024.0)
        std::snprintf(buf, sizeof buf, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
    else if (bytesPerSecond >= 1024.0)
        std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytesPerSecond / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
    return buf;
}

} // namespace

std::string ProgressText(long long pos, long long low, long long high, long long firstPos, double seconds,
                         int barWidth)
{
    long long const span = high - low;
    // Clamping keeps done in 0..span, so a position outside the range never gives a negative or
    // overfull bar. At 118784 in 0..262144 with 30 columns, percent is 45 and filled is 13.
    long long const done = std::clamp(pos - low, 0LL, std::max(span, 0LL));
    long long const percent = span > 0 ? done * 100 / span : 100;
    int const filled = span > 0 ? static_cast<int>(done * barWidth / span) : barWidth;
    std::string text;
    if (barWidth > 0)
        text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] ";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%3lld %%  %lld / %lld bytes", percent, pos, std::max(high, 0LL));
    text += buf;
    if (seconds >= 0.1)
        text += "  " + Rate(static_cast<double>(std::max(pos - firstPos, 0LL)) / seconds);
    return text;
}

} // namespace fw
