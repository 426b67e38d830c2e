// The UI thread's queue: messages posted from any thread, and calls that other
// threads wait on (SendMessage and every window operation from a non-UI thread).

#include "framework/internal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace fw {
namespace {

struct Posted {
    HWND hwnd;
    std::uint64_t serial;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct SentCall {
    std::function<void()> fn;
    std::promise<void> done;
};

std::mutex g_mutex;
std::condition_variable g_queued;
std::deque<Posted> g_posted;
std::deque<std::shared_ptr<SentCall>> g_sent;
std::atomic<bool> g_haveUi{false};
std::thread::id g_uiThread;

void WakeDesktop()
{
    g_queued.notify_all();
    if (Desktop* d = detail::DesktopOrNull())
        d->Wake();
}

std::shared_ptr<SentCall> TakeSent()
{
    std::lock_guard lock(g_mutex);
    if (g_sent.empty())
        return nullptr;
    auto call = g_sent.front();
    g_sent.pop_front();
    return call;
}

void Run(SentCall& call)
{
    try {
        call.fn();
        call.done.set_value();
    } catch (...) {
        call.done.set_exception(std::current_exception());
    }
}

} // namespace

void SetUiThread()
{
    std::lock_guard lock(g_mutex);
    g_uiThread = std::this_thread::get_id();
    g_haveUi = true;
}

bool OnUiThread()
{
    std::lock_guard lock(g_mutex);
    return !g_haveUi || g_uiThread == std::this_thread::get_id();
}

int DispatchSentCalls()
{
    int n = 0;
    while (auto call = TakeSent()) {
        Run(*call);
        ++n;
    }
    return n;
}

int DispatchPending()
{
    int n = DispatchSentCalls();
    std::size_t count;
    {
        std::lock_guard lock(g_mutex);
        count = g_posted.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Posted p;
        {
            std::lock_guard lock(g_mutex);
            if (g_posted.empty())
                break;
            p = g_posted.front();
            g_posted.pop_front();
        }
        if (detail::Alive(p.hwnd, p.serial))
            detail::Dispatch(p.hwnd, p.message, p.wParam, p.lParam);
        ++n;
        n += DispatchSentCalls();
    }
    return n;
}

bool HasQueued()
{
    std::lock_guard lock(g_mutex);
    return !g_posted.empty() || !g_sent.empty();
}

bool WaitForQueued(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(g_mutex);
    return g_queued.wait_for(lock, timeout, [] { return !g_posted.empty() || !g_sent.empty(); });
}

bool WaitForSentCalls(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(g_mutex);
    return g_queued.wait_for(lock, timeout, [] { return !g_sent.empty(); });
}

namespace detail {

void RunOnUi(const std::function<void()>& fn)
{
    if (OnUiThread()) {
        fn();
        return;
    }
    auto call = std::make_shared<SentCall>();
    call->fn = fn;
    auto done = call->done.get_future();
    {
        std::lock_guard lock(g_mutex);
        g_sent.push_back(call);
    }
    WakeDesktop();
    done.get();
}

} // namespace detail
} // namespace fw

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND hwnd = m_hWnd;
    // The serial ties the message to this window: a window destroyed before
    // dispatch drops it, even if a new window later gets the same address.
    std::uint64_t serial = fw::detail::SerialOf(hwnd);
    if (!serial)
        return FALSE;
    {
        std::lock_guard lock(fw::g_mutex);
        fw::g_posted.push_back({hwnd, serial, message, wParam, lParam});
    }
    fw::WakeDesktop();
    return TRUE;
}
