// The console's progress bar as one line of text.
#pragma once

#include <string>

namespace fw {

// "[#########           ]  45 %  118784 / 262144 bytes  11.3 KiB/s" for a
// progress control at pos in low..high whose position counts bytes, after
// seconds of transfer since it stood at firstPos; barWidth characters between
// the brackets. The rate is left out until a tenth of a second has passed;
// an empty range (high <= low) shows 100 %. barWidth 0: the figures alone.
std::string ProgressText(long long pos, long long low, long long high, long long firstPos, double seconds,
                         int barWidth = 30);

} // namespace fw
