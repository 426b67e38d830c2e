// The serial trace: a plain-text record of what passed over a serial line,
// for support when an update fails in the field. Once StartSerialTrace has
// run, every port opened through the plat:: serial calls is recorded (the
// handle layer wraps each device, whatever its backend), and tarvel-sim
// records its side of the line with a PortTrace of its own.
//
// One line per event, the time first (seconds since the port was opened,
// to the microsecond), then the kind of event:
//
//   # serial trace of tarvel-cli, started 2026-12-12 21:40:01 UTC
//          0.000000  OPEN      /dev/ttyUSB0
//          0.000041  SETTINGS  38400 baud 8E1, parity not checked, no flow control, DTR off, RTS off
//          0.000210  TX     1  18                                  |.|
//          0.101734  RX     2  43 43                               |CC|
//          3.200512  TIMEOUT   read 0 of 1 bytes, waited 3100 ms (limit 3100 ms)
//          9.914020  ERROR     ReadFile: The operation was aborted
//          9.914101  CLOSE
//
// TX are bytes this program sent, RX bytes it received. A data line is one
// burst: bytes that went one way with no other event between them and no
// pause longer than kBurstGapUs, at most kBurstMaxBytes of them; its time is
// that of its first byte. Then the byte count, the bytes in hex and, between
// bars, as text with '.' for what is not printable ASCII. Lines beginning
// with '#' are comments. The settings line is written at the open and at each
// change of baud rate, framing or flow control; read time-outs are written
// where they happen, with the wait in force.
#pragma once

#include "platform/serial_api.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Bytes one way with pauses no longer than this make one burst (one line).
constexpr std::uint64_t kBurstGapUs = 20000;
constexpr std::size_t kBurstMaxBytes = 4096;

// Starts recording into path (created or emptied) every port opened from now
// on; program names the recording program in the first line. Ports already
// open are not recorded. False, with the system's words in *reason, when the
// file cannot be created. A trace already running is stopped first.
bool StartSerialTrace(const std::string& path, const std::string& program, std::string* reason);
// Ends the trace: the file is complete once this returns (a port still open
// writes nothing more).
void StopSerialTrace();
bool SerialTraceActive();
// Records an open that failed, with the system's words.
void TraceOpenFailure(const std::string& device, const std::string& reason);

class TraceFile;

// The record of one port. Thread-safe: a read on one thread and an abort from
// another may both be recorded.
class PortTrace {
public:
    // Records the open of device into the running trace; a PortTrace made
    // while no trace runs records nothing.
    explicit PortTrace(const std::string& device);
    // Records the close, unless Closed was called.
    ~PortTrace();
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    bool Active() const { return m_file != nullptr; }
    void Sent(const BYTE* data, std::size_t n);
    void Received(const BYTE* data, std::size_t n);
    // Records the line settings when they differ from those recorded last.
    void Settings(const DCB& dcb);
    // A read that ended short: got of wanted bytes after waitedMs, under a
    // limit of limitMs (none when hasLimit is false).
    void Timeout(std::size_t wanted, std::size_t got, std::uint64_t waitedMs, bool hasLimit, std::uint64_t limitMs);
    // Any other event: kind in capitals ("ERROR", "ABORT", "HOST"), then text.
    void Event(const char* kind, const std::string& text);
    void Closed();

private:
    struct Burst {
        bool tx = false;
        std::uint64_t startUs = 0, lastUs = 0;
        std::vector<BYTE> bytes;
    };
    std::uint64_t NowUs() const;
    void Data(bool tx, const BYTE* data, std::size_t n);
    // Writes the pending burst; called with the file's lock held.
    void EndBurst();
    void WriteLine(std::uint64_t us, const char* kind, const std::string& text);

    std::shared_ptr<TraceFile> m_file;
    std::uint64_t m_startUs = 0;
    Burst m_burst;
    bool m_haveSettings = false;
    DCB m_settings;
    bool m_closed = false;
};

// "38400 baud 8E1, parity not checked, no flow control, DTR off, RTS off".
std::string DescribeSettings(const DCB& dcb);
// "18 43 43", "|.CC|" for the trace's data lines.
std::string HexBytes(const BYTE* data, std::size_t n);
std::string PrintableBytes(const BYTE* data, std::size_t n);

// Wraps device so that everything done through it is recorded under the name
// device path; the handle layer calls it for each port it opens while a trace
// runs.
class SerialDevice;
std::shared_ptr<SerialDevice> TraceDevice(std::shared_ptr<SerialDevice> device, const std::string& path);

} // namespace plat
