// Ctrl-C (SIGINT) and SIGTERM as a request to stop the run cleanly.
#pragma once

#include <functional>

namespace cli {

// Install once, at the start of main, before any other thread exists. While
// it lives the first interrupt calls onInterrupt on a thread of its own; a
// second one calls onGiveUp (for what must not be left behind) and ends the
// process at once with status 1.
class InterruptWatch {
public:
    InterruptWatch(std::function<void()> onInterrupt, std::function<void()> onGiveUp);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    struct Impl;

private:
    Impl* m_impl;
};

// In a child process just before it runs another program: the signals this
// watch holds back are delivered normally again.
void RestoreSignalsInChild();

} // namespace cli
