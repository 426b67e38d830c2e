// The process's standard streams as a console program needs them.
#pragma once

#include <chrono>

namespace fw {

enum class StdStream { In = 0, Out = 1, Err = 2 };

// True when the stream is a terminal (not a file, pipe or /dev/null).
bool IsTerminal(StdStream stream);

// Waits up to timeout for a line on standard input and consumes it.
// 1: a line ended (Enter); 0: none yet; -1: the input ended or failed.
int WaitForEnter(std::chrono::milliseconds timeout);

} // namespace fw
