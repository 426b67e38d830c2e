/*
 * Blocks SIGINT, SIGTERM and SIGUSR2 in the constructing thread, which later threads inherit, and
 * lets one watching thread collect them with sigwait. The first SIGINT or SIGTERM runs onInterrupt
 * on that thread. The second runs onGiveUp and ends the process with status 1. SIGUSR2 only ends
 * the thread once the destructor has set stopping.
 */
#include "cli/interrupt.h"

#include <atomic>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace cli {

struct InterruptWatch::Impl {
    std::function<void()> onInterrupt;
    std::function<void()> onGiveUp;
    sigset_t set;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

namespace {

// SIGUSR2 only wakes the watching thread when the watch ends.
void Watch(InterruptWatch::Impl* impl)
{
    int interrupts = 0;
    for (;;) {
        int sig = 0;
        if (sigwait(&impl->set, &sig) != 0)
            continue;
        // A SIGUSR2 that arrives while stopping is false is ignored, so the watch keeps running.
        if (sig == SIGUSR2) {
            if (impl->stopping)
                return;
            continue;
        }
        if (++interrupts == 1) {
            impl->onInterrupt();
            continue;
        }
        if (impl->onGiveUp)
            impl->onGiveUp();
        static const char msg[] = "tarvel-cli: stopped at once\n";
        // write and _exit skip stdio buffering, atexit handlers and static destructors.
        ssize_t const ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        _exit(1);
    }
}

} // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt, std::function<void()> onGiveUp) : m_impl(new Impl)
{
    m_impl->onInterrupt = std::move(onInterrupt);
    m_impl->onGiveUp = std::move(onGiveUp);
    sigemptyset(&m_impl->set);
    sigaddset(&m_impl->set, SIGINT);
    sigaddset(&m_impl->set, SIGTERM);
    sigaddset(&m_impl->set, SIGUSR2);
    // Held back in this thread and, by inheritance, in every thread started
    // later, so only the watching thread takes them.
    pthread_sigmask(SIG_BLOCK, &m_impl->set, nullptr);
    m_impl->thread = std::thread(Watch, m_impl);
}

InterruptWatch::~InterruptWatch()
{
    // Set before the signal, so the woken thread sees it and returns.
    m_impl->stopping = true;
    pthread_kill(m_impl->thread.native_handle(), SIGUSR2);
    m_impl->thread.join();
    delete m_impl;
}

void RestoreSignalsInChild()
{
    sigset_t none;
    sigemptyset(&none);
    // Clears the whole mask, not just this watch's three signals.
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace cli
