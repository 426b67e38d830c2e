/*
 * Routes the console's Ctrl-C, Ctrl-Break and close events to the callbacks of the InterruptWatch
 * that was built last. The constructor publishes its Impl through g_watch and registers the
 * handler, and the destructor unregisters the handler before it clears g_watch and frees the Impl.
 * The first event runs onInterrupt, and any later one runs onGiveUp and ends the process with
 * status 1.
 */
#include "cli/interrupt.h"

#include <atomic>
#include <cstdlib>

#include <windows.h>

namespace cli {

struct InterruptWatch::Impl {
    std::function<void()> onInterrupt;
    std::function<void()> onGiveUp;
};

namespace {

InterruptWatch::Impl* g_watch = nullptr;
std::atomic<int> g_interrupts{0};

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The count is atomic because each event may arrive on a separate system thread; the second
    // press (count 2) gives up instead of waiting.
    if (++g_interrupts > 1) {
        if (g_watch && g_watch->onGiveUp)
            g_watch->onGiveUp();
        std::_Exit(1);
    }
    if (g_watch)
        g_watch->onInterrupt();
    return TRUE;
}

} // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, std::function<void()> onGiveUp)
    : m_impl(new Impl{std::move(onInterrupt), std::move(onGiveUp)})
{
    g_watch = m_impl;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_watch = nullptr;
    delete m_impl;
}

// The Windows build keeps no signal state that a child would need restored.
void RestoreSignalsInChild() {}

} // namespace cli
