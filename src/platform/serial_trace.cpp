/*
 * Writes the serial trace file. One shared TraceFile sits in g_trace under g_lock and is handed
 * out as a shared_ptr, so the file stays open until its last holder lets go. StartSerialTrace
 * creates the file and writes its header. StopSerialTrace detaches the file and writes the end
 * line. Each PortTrace takes the current file when it is made and gathers data into bursts,
 * writing one as a line when the direction, a gap, the size limit or another event ends it, all
 * under the file's own lock. TracingDevice forwards each SerialDevice call and records data,
 * settings, errors, short reads and aborts into its PortTrace.
 */
#include "platform/serial_trace.h"

#include "platform/clock.h"
#include "platform/serial_device.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace plat {

// The open trace file. Lines are written whole under the lock and flushed at
// once, so a trace stays readable up to its last event however the program ends.
class TraceFile {
public:
    explicit TraceFile(std::FILE* file) : m_file(file) {}
    // Runs when the last shared_ptr is released, whether that is the global one or a port's.
    ~TraceFile() { std::fclose(m_file); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Write does not lock: every caller holds this lock around Write and around any burst state it
    // touches, so lines from different ports never interleave.
    std::mutex lock;
    void Write(const std::string& line)
    {
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fflush(m_file);
    }

private:
    std::FILE* m_file;
};

namespace {

// Guards g_trace and also serialises std::gmtime in WallClock.
std::mutex g_lock;
std::shared_ptr<TraceFile> g_trace;

// Returns a copy, so the caller can keep writing after g_lock is released even if StopSerialTrace
// runs meanwhile.
std::shared_ptr<TraceFile> CurrentTrace()
{
    std::lock_guard guard(g_lock);
    return g_trace;
}

// "2026-12-12 21:40:01" in UTC, or with milliseconds ("21:40:01.123").
std::string WallClock(bool withDate)
{
    using namespace std::chrono;
    auto const now = system_clock::now();
    std::time_t const t = system_clock::to_time_t(now);
    // Only the milliseconds within the second: a time_since_epoch of 5123 ms gives 123.
    int const ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    {
        std::lock_guard guard(g_lock); // std::gmtime shares one result
        tm = *std::gmtime(&t);
    }
    char text[64];
    if (withDate)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

// Maps the DTR/RTS control values 0 to 2; any other value (3) prints as "toggle".
const char* OnOff(DWORD control)
{
    switch (control) {
    case 0: return "off";
    case 1: return "on";
    case 2: return "handshake";
    default: return "toggle";
    }
}

} // namespace

bool StartSerialTrace(const std::string& path, const std::string& program, std::string* reason)
{
    // Stopping first writes the old file's end line before a new file replaces it.
    StopSerialTrace();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    auto file = std::make_shared<TraceFile>(f);
    // The header is written before the file is published, so no port line can come before it.
    file->Write("# serial trace of " + program + ", started " + WallClock(true) + " UTC\n"
                "# time in seconds since the port was opened; TX sent by " + program +
                ", RX received; count, bytes in hex, |as text|\n");
    std::lock_guard guard(g_lock);
    g_trace = std::move(file);
    return true;
}

void StopSerialTrace()
{
    std::shared_ptr<TraceFile> file;
    {
        std::lock_guard guard(g_lock);
        // The swap leaves g_trace empty, so ports made from now on and TraceOpenFailure record
        // nothing.
        file.swap(g_trace);
    }
    // Ports still open hold the file until they close; they write into it no more.
    if (file) {
        // Taking the file's lock keeps the end line from landing in the middle of a port's line.
        std::lock_guard guard(file->lock);
        file->Write("# trace ended\n");
    }
}

bool SerialTraceActive() { return CurrentTrace() != nullptr; }

void TraceOpenFailure(const std::string& device, const std::string& reason)
{
    if (auto file = CurrentTrace()) {
        std::lock_guard guard(file->lock);
        // The time is fixed at zero because a failed open has no start time of its own.
        file->Write("      0.000000  OPEN      " + device + "  (" + WallClock(false) + " UTC) failed: " + reason + "\n");
    }
}

// ---------------------------------------------------------------- formatting

std::string DescribeSettings(const DCB& dcb)
{
    // Parity 0 to 4 indexes "NOEMS" and StopBits 0 to 2 indexes kStop. BaudRate 38400, ByteSize 8,
    // Parity 2 and StopBits 0 give "38400 baud 8E1"; values out of range print '?'.
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    char text[200];
    // When both are set, hardware flow control wins over XON/XOFF.
    std::snprintf(text, sizeof text, "%u baud %u%c%s, parity %s, %s, DTR %s, RTS %s", unsigned(dcb.BaudRate),
                  unsigned(dcb.ByteSize), dcb.Parity < 5 ? kParity[dcb.Parity] : '?',
                  dcb.StopBits < 3 ? kStop[dcb.StopBits] : "?", dcb::fParity(dcb.flags) ? "checked" : "not checked",
                  dcb::fOutxCtsFlow(dcb.flags) || dcb::fOutxDsrFlow(dcb.flags) ? "hardware flow control"
                  : dcb::fOutX(dcb.flags) || dcb::fInX(dcb.flags)              ? "XON/XOFF flow control"
                                                                               : "no flow control",
                  OnOff(dcb::fDtrControl(dcb.flags)), OnOff(dcb::fRtsControl(dcb.flags)));
    return text;
}

std::string HexBytes(const BYTE* data, std::size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte takes two digits and a space, one space fewer overall.
    text.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            text += ' ';
        // High nibble first: 0x4C gives "4C".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

std::string PrintableBytes(const BYTE* data, std::size_t n)
{
    std::string text = "|";
    for (std::size_t i = 0; i < n; ++i)
        text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
    return text + "|";
}

// ---------------------------------------------------------------- one port

PortTrace::PortTrace(const std::string& device) : m_file(CurrentTrace())
{
    // With no trace running, m_file stays null and every other method returns at once.
    if (!m_file)
        return;
    // The start time is taken before OPEN is written, so OPEN shows 0.000000.
    m_startUs = NowUs();
    std::lock_guard guard(m_file->lock);
    WriteLine(m_startUs, "OPEN", device + "  (" + WallClock(false) + " UTC)");
}

PortTrace::~PortTrace() { Closed(); }

std::uint64_t PortTrace::NowUs() const { return CurrentClock().NowUs(); }

void PortTrace::WriteLine(std::uint64_t us, const char* kind, const std::string& text)
{
    // A time before the open prints as zero instead of wrapping around. t = 3200512 µs prints as "
    // 3.200512".
    std::uint64_t const t = us >= m_startUs ? us - m_startUs : 0;
    char head[64];
    std::snprintf(head, sizeof head, "%7llu.%06llu  %-8s  ", static_cast<unsigned long long>(t / 1000000),
                  static_cast<unsigned long long>(t % 1000000), kind);
    std::string line = head + text;
    // Trims trailing spaces, for example after "CLOSE" with empty text. The head always has
    // digits, so the line is never trimmed to nothing.
    line.erase(line.find_last_not_of(' ') + 1);
    m_file->Write(line + "\n");
}

void PortTrace::EndBurst()
{
    if (m_burst.bytes.empty())
        return;
    const auto& b = m_burst.bytes;
    char count[32];
    // The count takes five columns plus two spaces, seven characters in all.
    std::snprintf(count, sizeof count, "%5zu  ", b.size());
    std::string line = count + HexBytes(b.data(), b.size());
    // The text column starts at the same place for short bursts.
    if (line.size() < 55)
        line.resize(55, ' ');
    WriteLine(m_burst.startUs, m_burst.tx ? "TX" : "RX", line + "  " + PrintableBytes(b.data(), b.size()));
    m_burst.bytes.clear();
}

void PortTrace::Data(bool tx, const BYTE* data, std::size_t n)
{
    if (!m_file || n == 0 || m_closed)
        return;
    // All the bytes of one call share this timestamp.
    std::uint64_t const now = NowUs();
    std::lock_guard guard(m_file->lock);
    while (n > 0) {
        // A call continues the burst only if it goes the same way, comes within kBurstGapUs of the
        // last bytes and the burst has room. RX at 100000 µs followed by RX at 115000 µs joins; RX
        // at 125000 µs starts a new line.
        bool const goesOn = !m_burst.bytes.empty() && m_burst.tx == tx && now - m_burst.lastUs <= kBurstGapUs &&
                            m_burst.bytes.size() < kBurstMaxBytes;
        if (!goesOn) {
            EndBurst();
            m_burst.tx = tx;
            m_burst.startUs = now;
        }
        // Large calls are split: 5000 bytes into an empty burst give 4096 bytes, then a new burst
        // of 904 bytes with the same start time.
        std::size_t const take = std::min(n, kBurstMaxBytes - m_burst.bytes.size());
        m_burst.bytes.insert(m_burst.bytes.end(), data, data + take);
        m_burst.lastUs = now;
        data += take;
        n -= take;
    }
}

void PortTrace::Sent(const BYTE* data, std::size_t n) { Data(true, data, n); }

void PortTrace::Received(const BYTE* data, std::size_t n) { Data(false, data, n); }

void PortTrace::Settings(const DCB& dcb)
{
    if (!m_file || m_closed)
        return;
    // Only these fields are compared, so a change elsewhere in the DCB writes nothing. The first
    // call always records, because m_haveSettings is false.
    bool const same = m_haveSettings && dcb.BaudRate == m_settings.BaudRate && dcb.ByteSize == m_settings.ByteSize &&
                      dcb.Parity == m_settings.Parity && dcb.StopBits == m_settings.StopBits &&
                      dcb.flags == m_settings.flags;
    if (same)
        return;
    m_haveSettings = true;
    m_settings = dcb;
    Event("SETTINGS", DescribeSettings(dcb));
}

void PortTrace::Timeout(std::size_t wanted, std::size_t got, std::uint64_t waitedMs, bool hasLimit,
                        std::uint64_t limitMs)
{
    std::string text = "read " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes, waited " +
                       std::to_string(waitedMs) + " ms";
    text += hasLimit ? " (limit " + std::to_string(limitMs) + " ms)" : " (no limit)";
    Event("TIMEOUT", text);
}

void PortTrace::Event(const char* kind, const std::string& text)
{
    if (!m_file || m_closed)
        return;
    std::uint64_t const now = NowUs();
    std::lock_guard guard(m_file->lock);
    // The pending data line is written first, so the file stays in time order.
    EndBurst();
    WriteLine(now, kind, text);
}

void PortTrace::Closed()
{
    if (!m_file || m_closed)
        return;
    // Event is called before m_closed is set because Event does nothing once closed. Later calls,
    // the destructor's included, do nothing.
    Event("CLOSE", "");
    m_closed = true;
}

// ---------------------------------------------------------------- the handle layer's wrapper

namespace {

class TracingDevice : public SerialDevice {
public:
    TracingDevice(std::shared_ptr<SerialDevice> inner, const std::string& path)
        : m_inner(std::move(inner)), m_trace(path)
    {
    }

    bool GetState(DCB& dcb) override { return Check(m_inner->GetState(dcb), "GetCommState"); }
    bool SetState(const DCB& dcb) override
    {
        bool const ok = Check(m_inner->SetState(dcb), "SetCommState");
        if (ok)
            m_trace.Settings(dcb);
        return ok;
    }
    bool GetTimeouts(COMMTIMEOUTS& timeouts) override
    {
        bool const ok = Check(m_inner->GetTimeouts(timeouts), "GetCommTimeouts");
        if (ok)
            m_timeouts = timeouts;
        return ok;
    }
    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        bool const ok = Check(m_inner->SetTimeouts(timeouts), "SetCommTimeouts");
        if (ok)
            m_timeouts = timeouts;
        return ok;
    }
    bool Read(BYTE* buffer, DWORD n, DWORD* got) override
    {
        // The start time in milliseconds for the TIMEOUT line's "waited" figure.
        std::uint64_t const start = CurrentClock().NowMs();
        bool const ok = m_inner->Read(buffer, n, got);
        // Noted before the data, so the ABORT line comes before this read's bytes.
        NoteAbort();
        // Records whatever *got reports, also when the read failed.
        m_trace.Received(buffer, *got);
        if (!ok) {
            Check(false, "ReadFile");
        } else if (*got < n) {
            // The limit is worked out from the time-outs last read or set through this wrapper.
            ReadLimits const limits = ReadLimitsFor(m_timeouts, n);
            m_trace.Timeout(n, *got, CurrentClock().NowMs() - start, limits.hasTotal, limits.totalMs);
        }
        return ok;
    }
    bool Write(const BYTE* buffer, DWORD n, DWORD* written) override
    {
        bool const ok = m_inner->Write(buffer, n, written);
        NoteAbort();
        m_trace.Sent(buffer, *written);
        return Check(ok, "WriteFile");
    }
    // The handle layer also aborts a port to wake it before closing it; an
    // abort is therefore written only once a read or write meets it.
    bool Abort() override
    {
        // Only flagged here; NoteAbort writes it once a read or write returns.
        m_abortPending = true;
        return m_inner->Abort();
    }
    bool Close() override
    {
        bool const ok = m_inner->Close();
        m_trace.Closed();
        return ok;
    }

private:
    void NoteAbort()
    {
        // exchange clears the flag, so one abort gives one line even if a read and a write both
        // meet it.
        if (m_abortPending.exchange(false))
            m_trace.Event("ABORT", "the port was stopped: pending and later reads and writes fail");
    }
    // Records a failed call with the system's words, leaving them in place.
    bool Check(bool ok, const char* operation)
    {
        if (!ok)
            m_trace.Event("ERROR", std::string(operation) + ": " + GetLastErrorText());
        return ok;
    }

    std::shared_ptr<SerialDevice> m_inner;
    PortTrace m_trace;
    COMMTIMEOUTS m_timeouts;
    std::atomic<bool> m_abortPending{false};
};

} // namespace

std::shared_ptr<SerialDevice> TraceDevice(std::shared_ptr<SerialDevice> device, const std::string& path)
{
    // With no trace running or no device, the device comes back unwrapped.
    if (!device || !SerialTraceActive())
        return device;
    return std::make_shared<TracingDevice>(std::move(device), path);
}

} // namespace plat
