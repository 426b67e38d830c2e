// The virtual line and its clock. One lock guards every line and the virtual
// time, so a peer always sees a consistent world whichever thread drives it.
#include "platform/virtual_line.h"
#include "platform/serial_device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <utility>

namespace plat {

class VirtualDevice;

// The state of one line, listed in g_lines from construction to destruction. The fail flags are
// one-shot and events is the log returned by Events.
struct VirtualLine::Impl {
    VirtualPeer* peer = nullptr;
    std::string path;
    VirtualDevice* device = nullptr; // the open handle's device, if any
    DCB dcb;
    COMMTIMEOUTS timeouts;
    bool failGetState = false, failSetState = false, failGetTimeouts = false, failSetTimeouts = false;
    std::vector<LineEvent> events;
};

namespace {

// Stands for "no deadline" and "no event due".
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Recursive because code already holding the lock calls back into locking functions, such as Read
// calling VirtualClock::NowMs and AdvanceTo; condition_variable_any is needed to wait on this
// mutex type.
std::recursive_mutex g_lock;
std::condition_variable_any g_wake;
std::vector<VirtualLine::Impl*> g_lines;
// Starts at 1 and is never reused, so every line in the process gets a distinct path.
unsigned g_nextLine = 1;

using Guard = std::unique_lock<std::recursive_mutex>;

// Null when the installed clock is not a VirtualClock; Read then waits in real time.
VirtualClock* InstalledVirtualClock() { return dynamic_cast<VirtualClock*>(&CurrentClock()); }

bool IsOpenLine(const VirtualLine::Impl* line) { return line->device != nullptr; }

// Tells each open line's peer whose requested time has come.
void TellDue(std::uint64_t now)
{
    // Only open lines are told; each peer decides through NextEventMs whether its time has come.
    for (auto* line : g_lines)
        if (IsOpenLine(line) && line->peer->NextEventMs() <= now)
            line->peer->OnTime(now);
}

// Only times strictly after now count, so the AdvanceTo loop always moves forward; kNever when no
// open line has anything pending.
std::uint64_t NextEventAfter(std::uint64_t now)
{
    std::uint64_t next = kNever;
    for (auto* line : g_lines) {
        if (!IsOpenLine(line))
            continue;
        std::uint64_t const t = line->peer->NextEventMs();
        if (t > now)
            next = std::min(next, t);
    }
    return next;
}

DCB DefaultDcb()
{
    DCB dcb;
    dcb.BaudRate = 9600;
    // Binary, DTR and RTS on: how a freshly opened port usually comes.
    dcb.flags = 0x1u | (DTR_CONTROL_ENABLE << 4) | (RTS_CONTROL_ENABLE << 12);
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    return dcb;
}

// Returns false so callers can write "return Fail(...)".
bool Fail(DWORD code, const std::string& text)
{
    SetLastErrorText(code, text);
    return false;
}

} // namespace

// The handle returned by OpenVirtualDevice. It keeps a raw pointer to the line's state, which the
// VirtualLine destructor clears through Detach; every method takes the lock and checks that
// pointer before using it.
class VirtualDevice : public SerialDevice {
public:
    explicit VirtualDevice(VirtualLine::Impl* line) : m_line(line) {}

    // Called with the lock held when the line object goes away under an open handle.
    void Detach() { m_line = nullptr; }

    bool GetState(DCB& dcb) override
    {
        Guard g(g_lock);
        if (!Usable("GetCommState", false))
            return false;
        // std::exchange consumes a flag set by FailNext, so only one call fails and the next one
        // succeeds.
        if (std::exchange(m_line->failGetState, false))
            return Fail(ERROR_GEN_FAILURE, "GetCommState: the virtual line was told to fail");
        dcb = m_line->dcb;
        return true;
    }

    bool SetState(const DCB& dcb) override
    {
        Guard g(g_lock);
        if (!Usable("SetCommState", false))
            return false;
        if (std::exchange(m_line->failSetState, false))
            return Fail(ERROR_GEN_FAILURE, "SetCommState: the virtual line was told to fail");
        m_line->dcb = dcb;
        // The peer learns the new settings while the lock is still held, before any later read or
        // write can run.
        m_line->peer->OnLineSettings(dcb);
        return true;
    }

    bool GetTimeouts(COMMTIMEOUTS& timeouts) override
    {
        Guard g(g_lock);
        if (!Usable("GetCommTimeouts", false))
            return false;
        if (std::exchange(m_line->failGetTimeouts, false))
            return Fail(ERROR_GEN_FAILURE, "GetCommTimeouts: the virtual line was told to fail");
        timeouts = m_line->timeouts;
        return true;
    }

    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        Guard g(g_lock);
        if (!Usable("SetCommTimeouts", false))
            return false;
        if (std::exchange(m_line->failSetTimeouts, false))
            return Fail(ERROR_GEN_FAILURE, "SetCommTimeouts: the virtual line was told to fail");
        m_line->timeouts = timeouts;
        return true;
    }

    bool Read(BYTE* buffer, DWORD n, DWORD* got) override
    {
        Guard g(g_lock);
        *got = 0;
        if (!Usable("ReadFile", true))
            return false;
        Clock& clock = CurrentClock();
        VirtualClock* virtualClock = InstalledVirtualClock();
        // The limits come from the line's current timeouts and the requested count.
        ReadLimits const limits = ReadLimitsFor(m_line->timeouts, n);
        std::uint64_t const start = clock.NowMs();
        std::uint64_t const deadline = limits.hasTotal ? start + limits.totalMs : kNever;
        std::uint64_t lastByte = 0;
        // Peers whose time has come hear of it before the first look at their output.
        if (virtualClock)
            virtualClock->AdvanceTo(start);
        else
            m_line->peer->OnTime(start);
        for (;;) {
            if (!m_line)
                return Fail(ERROR_DEVICE_NOT_CONNECTED, "ReadFile: the virtual line is gone");
            std::size_t const took = m_line->peer->TakeOutput(buffer + *got, n - *got);
            if (took > 0) {
                *got += static_cast<DWORD>(took);
                lastByte = clock.NowMs();
            }
            // An immediate read returns whatever was available, possibly nothing.
            if (*got == n || limits.immediate)
                break;
            // This is checked again on every pass because an abort, a hang-up or the line's
            // destruction may happen while waiting.
            if (!Usable("ReadFile", true))
                return false;
            std::uint64_t target = deadline;
            // Once a byte has arrived, the gap timer can end the read early: with a 20 ms
            // interval, a last byte at 100 and a deadline of 1000, the target becomes 120.
            if (limits.intervalMs != 0 && *got > 0)
                target = std::min(target, lastByte + limits.intervalMs);
            std::uint64_t const now = clock.NowMs();
            if (now >= target)
                break;
            std::uint64_t const event = m_line->peer->NextEventMs();
            if (virtualClock) {
                // The clock moves at least 1 ms so the loop progresses even when the peer's event
                // time is not in the future, and never past the target: with now at 100, an event
                // at 90 and a target of 500, the step is 101. When there is neither a deadline nor
                // a pending event, waiting would never end, so the read fails instead.
                std::uint64_t const step = std::min(target, std::max(event, now + 1));
                if (step == kNever)
                    return Fail(ERROR_GEN_FAILURE,
                                "ReadFile: the read has no time-out and the virtual peer will never send");
                virtualClock->AdvanceTo(step);
            } else {
                // Real time: wait for the peer's next event, the deadline or an abort.
                std::uint64_t const until = std::min(target, std::max(event, now + 1));
                auto const wait = std::chrono::milliseconds(until == kNever ? 50 : until - now);
                // Each wait lasts at most 50 ms; Abort and the line's destruction notify g_wake to
                // end it sooner.
                g_wake.wait_for(g, std::min<std::chrono::milliseconds>(wait, std::chrono::milliseconds(50)));
                // The line may have been detached while the lock was released during the wait.
                if (m_line && !m_aborted)
                    m_line->peer->OnTime(clock.NowMs());
            }
        }
        std::uint64_t const end = clock.NowMs();
        // A read that returns fewer bytes than asked is logged as ReadTimeout, with its duration
        // in milliseconds of the current clock.
        m_line->events.push_back({*got == n ? LineEvent::Read : LineEvent::ReadTimeout, start,
                                  static_cast<std::uint32_t>(end - start),
                                  std::vector<std::uint8_t>(buffer, buffer + *got)});
        return true;
    }

    bool Write(const BYTE* buffer, DWORD n, DWORD* written) override
    {
        Guard g(g_lock);
        *written = 0;
        if (!Usable("WriteFile", true))
            return false;
        std::uint64_t const now = CurrentClock().NowMs();
        // A write completes at once without advancing time; an empty write is still logged but not
        // passed to the peer.
        m_line->events.push_back({LineEvent::Write, now, 0, std::vector<std::uint8_t>(buffer, buffer + n)});
        if (n > 0)
            m_line->peer->OnHostBytes(buffer, n, now);
        *written = n;
        return true;
    }

    bool Abort() override
    {
        Guard g(g_lock);
        // The abort stays in force: every later read and write on this handle fails, while the
        // settings calls keep working.
        m_aborted = true;
        g_wake.notify_all();
        return true;
    }

    bool Close() override
    {
        Guard g(g_lock);
        // Clearing the line's device pointer lets the line be opened again; this handle then
        // reports that the line is gone.
        if (m_line)
            m_line->device = nullptr;
        m_line = nullptr;
        return true;
    }

private:
    // False, with the reason as last error, when the line cannot be used.
    bool Usable(const char* operation, bool io) const
    {
        if (!m_line)
            return Fail(ERROR_DEVICE_NOT_CONNECTED, std::string(operation) + ": the virtual line is gone");
        if (io && m_aborted)
            return Fail(ERROR_OPERATION_ABORTED, std::string(operation) + ": aborted");
        if (io && !m_line->peer->Connected())
            return Fail(ERROR_DEVICE_NOT_CONNECTED, std::string(operation) + ": the device hung up");
        return true;
    }

    VirtualLine::Impl* m_line;
    bool m_aborted = false;
};

// The path must match exactly, and a line allows one handle at a time until Close. The line keeps
// only a raw pointer to the device; the caller owns the shared_ptr.
std::shared_ptr<SerialDevice> OpenVirtualDevice(const char* path)
{
    Guard g(g_lock);
    auto it = std::find_if(g_lines.begin(), g_lines.end(), [&](auto* line) { return line->path == path; });
    if (it == g_lines.end()) {
        Fail(ERROR_FILE_NOT_FOUND, std::string(path) + ": no such virtual line");
        return nullptr;
    }
    VirtualLine::Impl* line = *it;
    if (line->device) {
        Fail(ERROR_ACCESS_DENIED, std::string(path) + ": the port is in use by another program");
        return nullptr;
    }
    auto device = std::make_shared<VirtualDevice>(line);
    line->device = device.get();
    return device;
}

// ---------------------------------------------------------------- clock

std::uint64_t VirtualClock::NowMs()
{
    Guard g(g_lock);
    return m_now;
}

// A Sleep entry is logged on each open line, then time advances so any peer events falling inside
// the sleep fire in order.
void VirtualClock::SleepMs(std::uint32_t ms)
{
    Guard g(g_lock);
    for (auto* line : g_lines)
        if (IsOpenLine(line))
            line->events.push_back({LineEvent::Sleep, m_now, ms, {}});
    AdvanceTo(m_now + ms);
}

// The clock visits each pending event up to t in turn, then lands on t. With the clock at 0,
// events at 5 and 12, and t at 10, peers are told at 0, then at 5, and finally receive OnTime(10).
// A t not later than the current time only tells the peers that are already due and never moves
// the clock back.
void VirtualClock::AdvanceTo(std::uint64_t t)
{
    Guard g(g_lock);
    TellDue(m_now);
    for (;;) {
        std::uint64_t const next = NextEventAfter(m_now);
        if (next > t)
            break;
        m_now = next;
        TellDue(m_now);
    }
    if (t > m_now) {
        m_now = t;
        for (auto* line : g_lines)
            if (IsOpenLine(line))
                line->peer->OnTime(m_now);
    }
}

// ---------------------------------------------------------------- line

VirtualLine::VirtualLine(VirtualPeer& peer) : m_impl(new Impl)
{
    Guard g(g_lock);
    // For example, the first line in the process gets kVirtualPrefix followed by "1".
    m_path = std::string(kVirtualPrefix) + std::to_string(g_nextLine++);
    m_impl->peer = &peer;
    m_impl->path = m_path;
    m_impl->dcb = DefaultDcb();
    // Registration lets OpenVirtualDevice find the line by path and lets the clock reach its peer.
    g_lines.push_back(m_impl);
}

VirtualLine::~VirtualLine()
{
    Guard g(g_lock);
    // Detaching makes an open handle report the line as gone rather than use freed state, and the
    // notify wakes any read waiting in real time so it sees this.
    if (m_impl->device)
        m_impl->device->Detach();
    g_lines.erase(std::remove(g_lines.begin(), g_lines.end(), m_impl), g_lines.end());
    g_wake.notify_all();
    delete m_impl;
}

std::vector<LineEvent> VirtualLine::Events() const
{
    Guard g(g_lock);
    return m_impl->events;
}

// The bytes of every Write event, concatenated in order.
std::vector<std::uint8_t> VirtualLine::Written() const
{
    Guard g(g_lock);
    std::vector<std::uint8_t> all;
    for (const auto& e : m_impl->events)
        if (e.kind == LineEvent::Write)
            all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    return all;
}

void VirtualLine::ClearEvents()
{
    Guard g(g_lock);
    m_impl->events.clear();
}

void VirtualLine::FailNext(bool getState, bool setState, bool getTimeouts, bool setTimeouts)
{
    Guard g(g_lock);
    // The flags accumulate: passing false does not cancel a failure requested earlier.
    m_impl->failGetState |= getState;
    m_impl->failSetState |= setState;
    m_impl->failGetTimeouts |= getTimeouts;
    m_impl->failSetTimeouts |= setTimeouts;
}

DCB VirtualLine::State() const
{
    Guard g(g_lock);
    return m_impl->dcb;
}

bool VirtualLine::IsOpen() const
{
    Guard g(g_lock);
    return m_impl->device != nullptr;
}

} // namespace plat
