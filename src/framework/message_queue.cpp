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

// Made on first use and never destroyed: a worker may still post while the
// process ends.
struct Queue {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentCall>> sent;
    bool haveUi = false;
    std::thread::id uiThread;
};

Queue& Q()
{
    static Queue* queue = new Queue;
    return *queue;
}

void WakeDesktop()
{
    Q().queued.notify_all();
    if (Desktop* d = detail::DesktopOrNull())
        d->Wake();
}

std::shared_ptr<SentCall> TakeSent()
{
    std::lock_guard lock(Q().mutex);
    if (Q().sent.empty())
        return nullptr;
    auto call = Q().sent.front();
    Q().sent.pop_front();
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
    std::lock_guard lock(Q().mutex);
    Q().uiThread = std::this_thread::get_id();
    Q().haveUi = true;
}

bool OnUiThread()
{
    std::lock_guard lock(Q().mutex);
    return !Q().haveUi || Q().uiThread == std::this_thread::get_id();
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
        std::lock_guard lock(Q().mutex);
        count = Q().posted.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Posted p;
        {
            std::lock_guard lock(Q().mutex);
            if (Q().posted.empty())
                break;
            p = Q().posted.front();
            Q().posted.pop_front();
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
    std::lock_guard lock(Q().mutex);
    return !Q().posted.empty() || !Q().sent.empty();
}

bool WaitForQueued(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(Q().mutex);
    return Q().queued.wait_for(lock, timeout, [] { return !Q().posted.empty() || !Q().sent.empty(); });
}

bool WaitForSentCalls(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(Q().mutex);
    return Q().queued.wait_for(lock, timeout, [] { return !Q().sent.empty(); });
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
        std::lock_guard lock(Q().mutex);
        Q().sent.push_back(call);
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
        std::lock_guard lock(fw::Q().mutex);
        fw::Q().posted.push_back({hwnd, serial, message, wParam, lParam});
    }
    fw::WakeDesktop();
    return TRUE;
}
