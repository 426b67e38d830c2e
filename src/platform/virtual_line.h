// An in-memory serial line to a device object, on a virtual clock. Used by
// fast, deterministic protocol tests: the tool opens Path() with CreateFileA
// and talks through the ordinary plat:: calls; the peer on the far side sees
// every byte with its virtual time stamp.
//
// Time: while a VirtualClock is installed, Sleep advances it, and a read that
// times out advances it at once to its deadline. Whenever time moves, the
// peers of all open lines are told (OnTime) at each event they asked for
// (NextEventMs), in order, so replies that a device schedules arrive at exact
// virtual times.
#pragma once

#include "platform/clock.h"
#include "platform/serial_api.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

// The far end of a virtual line. All calls are made with the line's lock held,
// from whichever thread uses the line.
class VirtualPeer {
public:
    virtual ~VirtualPeer() = default;
    // Bytes written by the tool, arriving at virtual time nowMs.
    virtual void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) = 0;
    // Virtual time has reached nowMs (called at each requested event and
    // whenever time moves).
    virtual void OnTime(std::uint64_t nowMs) = 0;
    // The next virtual time at which the peer wants OnTime; UINT64_MAX if none.
    virtual std::uint64_t NextEventMs() const = 0;
    // Moves up to max bytes that the peer has ready for the tool into buf.
    virtual std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) = 0;
    // False once the peer has hung up: reads and writes then fail.
    virtual bool Connected() const { return true; }
    // The tool has set new line settings (SetCommState); a peer that cares
    // about the baud rate or parity can check them here.
    virtual void OnLineSettings(const DCB& dcb) {}
};

class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::uint64_t startMs = 0) : m_now(startMs) {}
    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    // Moves time forward to t (never backward), telling the open lines' peers.
    void AdvanceTo(std::uint64_t t);

private:
    std::uint64_t m_now;
};

// One recorded event on the line, in virtual time.
struct LineEvent {
    enum Kind { Write, Read, ReadTimeout, Sleep } kind;
    std::uint64_t timeMs;          // when it started
    std::uint32_t durationMs;      // read wait or sleep length
    std::vector<std::uint8_t> bytes; // bytes written or read
};

class VirtualLine {
public:
    // The peer must outlive the line. The line registers itself so that
    // CreateFileA(Path()) opens it (exclusively, like a real port).
    explicit VirtualLine(VirtualPeer& peer);
    ~VirtualLine();
    VirtualLine(const VirtualLine&) = delete;
    VirtualLine& operator=(const VirtualLine&) = delete;

    const std::string& Path() const { return m_path; }
    std::vector<LineEvent> Events() const;
    // Every byte the tool wrote, in order.
    std::vector<std::uint8_t> Written() const;
    void ClearEvents();
    // The line settings as last set by the tool.
    DCB State() const;
    // True while a handle holds the line open.
    bool IsOpen() const;
    // Makes the next GetCommState/SetCommState/GetCommTimeouts/SetCommTimeouts
    // call fail (for tests of the error paths); each flag is used once.
    void FailNext(bool getState, bool setState, bool getTimeouts, bool setTimeouts);

    // Implementation detail shared with the handle dispatch.
    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::string m_path;
    Impl* m_impl;
};

} // namespace plat
