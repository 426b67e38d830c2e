/*
 * Simulates measuring instruments whose kind selects a profile of EEPROM size, command bytes and
 * timing. A state machine reads host bytes: in Idle it answers serial-number, report and EEPROM
 * requests, takes a new serial number, and enters update mode by CAN plus an area byte or by the
 * 'F' erase. Uploads go through m_rx into m_memory, and OnReceiveEnd stores the data and reports.
 * All timing and output go through the timeline m_tl. Enter keeps at most one state timer,
 * cancelling the previous one on each state change.
 */
#include "sim/instrument.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

// The instrument waits this long for 'A' or 'B' after answering the update-mode byte.
constexpr std::uint32_t kAreaWaitMs = 30000;
// Pauses inside the 'N' sequence longer than this abandon it (the tool pauses 100 ms).
constexpr std::uint32_t kSerialByteWaitMs = 1000;
// After a cancelled transfer, bytes are ignored until the line has been quiet this
// long: the sender's trailing CAN bytes must not read as the update-mode command.
constexpr std::uint32_t kQuietMs = 300;

constexpr InstrumentProfile kProfiles[] = {
    {InstrumentKind::KELDA517, "KELDA517", 32768, 0x12, 0x05, false, 0, 1000, true},
    {InstrumentKind::KELDA518, "KELDA518", 8192, 0x12, 0x05, false, 0, 1000, false},
    {InstrumentKind::OSK740, "OSK740", 0, 0, 0, false, 0, 1000, false},
    // The tool pauses 7000 ms after 'F' before it listens: the erase ends before
    // that, and the 'C' is repeated slowly so that no more than one extra 'C'
    // waits unread when the tool's sender starts.
    {InstrumentKind::OSK742, "OSK742", 8192, 'R', 'E', true, 4500, 3000, false},
};

// The format string takes one size_t, and results longer than 95 characters are cut.
std::string Format(const char* fmt, std::size_t value)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

} // namespace

const InstrumentProfile& ProfileOf(InstrumentKind kind)
{
    for (const auto& p : kProfiles)
        if (p.kind == kind)
            return p;
    throw std::invalid_argument("unknown instrument kind");
}

// The match ignores case, so "kelda517" finds the KELDA518's sibling profile named KELDA517. An
// unknown name returns nullptr.
const InstrumentProfile* FindInstrumentProfile(const std::string& name)
{
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    for (const auto& p : kProfiles)
        if (upper == p.name)
            return &p;
    return nullptr;
}

const char* AreaName(Area area)
{
    switch (area) {
    case Area::Firmware: return "firmware";
    case Area::Bootrom: return "boot area";
    case Area::Eeprom: return "EEPROM";
    }
    // "?" is returned for any value outside the three areas.
    return "?";
}

Instrument::Instrument(InstrumentKind kind, InstrumentOptions options)
    : m_profile(ProfileOf(kind)), m_opt(std::move(options)), m_serial(m_opt.serial)
{
    std::vector<std::uint8_t>& eeprom = m_memory[int(Area::Eeprom)];
    // Without a given image the EEPROM is generated. A given image must have exactly the profile's
    // EEPROM size, or construction throws.
    if (m_opt.eeprom.empty()) {
        eeprom = GeneratedEeprom(kind);
    } else if (m_opt.eeprom.size() != m_profile.eepromSize) {
        throw std::invalid_argument("the " + std::string(m_profile.name) + " EEPROM holds " +
                                    std::to_string(m_profile.eepromSize) + " bytes, the image has " +
                                    std::to_string(m_opt.eeprom.size()));
    } else {
        eeprom = m_opt.eeprom;
    }
    // The receiver reports its end through this callback, and the destructor clears it again.
    m_rx.onEnd = [this](XmodemReceiver::Status s) { OnReceiveEnd(s); };
}

Instrument::~Instrument() { m_rx.onEnd = nullptr; }

// The image depends only on kind, so each kind always gets the same bytes. Each byte is bits 16 to
// 23 of a linear congruential state seeded from the kind.
std::vector<std::uint8_t> Instrument::GeneratedEeprom(InstrumentKind kind)
{
    const InstrumentProfile& p = ProfileOf(kind);
    std::vector<std::uint8_t> image(p.eepromSize);
    // A pseudo-random pattern: a shifted or truncated copy never matches it.
    std::uint32_t x = 0x9E3779B9u ^ (static_cast<std::uint32_t>(kind) * 0x85EBCA6Bu);
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return image;
}

// The values are computed from the channel or test number. For channel 1 the offset is (37 % 23 -
// 11) / 10000, printed "+0.0003", and the gain is 1 + (53 % 41 - 20) / 100000, printed "0.99992".
std::vector<std::uint8_t> Instrument::GeneratedReport(InstrumentKind kind, const std::string& serial,
                                                      bool calibration)
{
    const InstrumentProfile& p = ProfileOf(kind);
    std::string text;
    char line[128];
    if (calibration) {
        text += std::string("Calibration values ") + p.name + "\r\n";
        text += "Serial number " + serial + "\r\n";
        text += "Channel  Offset     Gain\r\n";
        for (int ch = 1; ch <= 8; ++ch) {
            std::snprintf(line, sizeof line, "%-7d  %+.4f    %.5f\r\n", ch, (ch * 37 % 23 - 11) / 10000.0,
                          1.0 + (ch * 53 % 41 - 20) / 100000.0);
            text += line;
        }
        text += "End of calibration values\r\n";
    } else {
        text += std::string("Measurement protocol ") + p.name + "\r\n";
        text += "Serial number " + serial + "\r\n";
        text += "Test            Nominal    Measured   Result\r\n";
        static const char* const kTests[] = {"DC voltage", "AC voltage", "Resistance", "Current", "Frequency"};
        int i = 0;
        for (const char* test : kTests) {
            ++i;
            std::snprintf(line, sizeof line, "%-14s  %8.3f   %8.4f   passed\r\n", test, i * 1.0,
                          i * 1.0 + (i * 29 % 13 - 6) / 10000.0);
            text += line;
        }
        text += "End of protocol\r\n";
    }
    return {text.begin(), text.end()};
}

void Instrument::OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs)
{
    // Timers due by nowMs fire first, so an expired state such as a lapsed area wait is already
    // back in Idle when these bytes are read.
    OnTime(nowMs);
    for (std::size_t i = 0; i < n; ++i)
        OnByte(data[i], nowMs);
}

void Instrument::OnTime(std::uint64_t nowMs)
{
    // Time never goes backwards: an earlier nowMs leaves m_now as it is.
    m_now = std::max(m_now, nowMs);
    m_tl.AdvanceTo(m_now);
}

std::uint64_t Instrument::NextEventMs() const { return m_tl.NextEventMs(); }

std::size_t Instrument::TakeOutput(std::uint8_t* buf, std::size_t max)
{
    // When silent, ready bytes are discarded so that nothing piles up.
    if (m_opt.silent) {
        m_tl.DropReady();
        return 0;
    }
    return m_tl.Take(buf, max);
}

LineSettings Instrument::Line() const { return LineSettings{38400, 8, 'E', 1}; }

std::string Instrument::ModelName() const { return m_profile.name; }

const std::vector<std::uint8_t>& Instrument::Memory(Area area) const { return m_memory[int(area)]; }

int Instrument::Updates(Area area) const { return m_updates[int(area)]; }

void Instrument::OnByte(std::uint8_t b, std::uint64_t now)
{
    switch (m_state) {
    case State::Idle:
        OnIdleByte(b, now);
        break;
    case State::AwaitArea:
        // The area byte is checked only here: in Idle, 'A' asks for the measurement protocol
        // instead. Any other byte leaves update mode.
        if (b == 'A' || b == 'B') {
            StartReceive(b == 'A' ? Area::Firmware : Area::Bootrom, now);
        } else {
            Event("update mode left: unexpected byte");
            Enter(State::Idle, now, 0);
        }
        break;
    case State::Erasing:
        // Bytes sent during the erase are ignored.
        break;
    case State::Receiving:
        m_rx.OnByte(b, now);
        break;
    case State::SerialStx:
    case State::SerialChars:
    case State::SerialEnd:
        OnSerialByte(b, now);
        break;
    case State::Quiet:
        // Each byte restarts the quiet timer, so Idle returns only after kQuietMs with no bytes.
        EnterQuiet(now);
        break;
    }
}

void Instrument::OnIdleByte(std::uint8_t b, std::uint64_t now)
{
    const InstrumentProfile& p = m_profile;
    // The EEPROM commands are tested before 0x13, 'N', 'P' and 'A', so a profile's EEPROM command
    // wins over those bytes. CAN starts update mode only on profiles without the erase command,
    // and 'F' only on profiles with it.
    bool const eeprom = p.eepromSize > 0 && !m_opt.noAnswerEeprom;
    if (b == CAN && !p.eraseCommand && !m_opt.noAnswerUpdate) {
        Event("update mode: waiting for the area byte");
        Send(now, std::vector<std::uint8_t>{static_cast<std::uint8_t>(m_opt.answerByte)});
        Enter(State::AwaitArea, now, kAreaWaitMs);
    } else if (b == 'F' && p.eraseCommand && !m_opt.noAnswerUpdate) {
        // The eraseMs option overrides the profile. When the erase timer fires, Enter's callback
        // starts the firmware receive.
        std::uint32_t const ms = m_opt.eraseMs ? m_opt.eraseMs : p.eraseMs;
        Event("erasing flash (" + std::to_string(ms) + " ms)");
        Enter(State::Erasing, now, ms);
    } else if (eeprom && b == p.eepromReadCommand) {
        const auto& image = m_memory[int(Area::Eeprom)];
        std::size_t n = image.size();
        // A negative eepromCount sends the whole image, while 100 sends only its first 100 bytes.
        if (m_opt.eepromCount >= 0)
            n = std::min(n, static_cast<std::size_t>(m_opt.eepromCount));
        Event("sending " + std::to_string(n) + " EEPROM bytes");
        std::vector<std::uint8_t> bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
        // A byte damaged on the line once: a second read-out comes through whole.
        if (m_readouts++ == 0 && m_opt.corruptReadout >= 0 && static_cast<std::size_t>(m_opt.corruptReadout) < n)
            bytes[static_cast<std::size_t>(m_opt.corruptReadout)] ^= 0xFF;
        Send(now, std::move(bytes));
    } else if (eeprom && b == p.eepromWriteCommand) {
        StartReceive(Area::Eeprom, now);
    } else if (b == 0x13 && !m_opt.noAnswerSerial) {
        Event("sending serial number");
        Send(now, SerialReply());
    } else if (b == 'N') {
        // A new serial number is STX, five characters and EOT, each within kSerialByteWaitMs, or
        // the timer returns to Idle.
        Enter(State::SerialStx, now, kSerialByteWaitMs);
    } else if (b == 'P' && !m_opt.noAnswerCalibration) {
        Event("sending calibration values");
        Send(now, m_opt.calibration ? *m_opt.calibration : GeneratedReport(p.kind, m_serial, true));
    } else if (b == 'A' && !m_opt.noAnswerProtocol) {
        Event("sending measurement protocol");
        Send(now, m_opt.protocol ? *m_opt.protocol : GeneratedReport(p.kind, m_serial, false));
    }
}

void Instrument::OnSerialByte(std::uint8_t b, std::uint64_t now)
{
    if (m_state == State::SerialStx) {
        if (b == STX) {
            m_newSerial.clear();
            Enter(State::SerialChars, now, kSerialByteWaitMs);
        } else {
            // A first byte other than STX leaves without an answer.
            Enter(State::Idle, now, 0);
        }
    } else if (m_state == State::SerialChars) {
        m_newSerial.push_back(static_cast<char>(b));
        // Any five byte values are accepted as the new serial number.
        Enter(m_newSerial.size() == 5 ? State::SerialEnd : State::SerialChars, now, kSerialByteWaitMs);
    } else {
        // Anything but EOT after the five characters discards them and keeps the old number.
        if (b == EOT) {
            m_serial = m_newSerial;
            Event("serial number set to " + m_serial);
            if (onSerialChanged)
                onSerialChanged(m_serial);
        }
        Enter(State::Idle, now, 0);
    }
}

std::vector<std::uint8_t> Instrument::SerialReply() const
{
    // With serial "12345", serialShort gives "1234" and serialLetters turns that into "BCDE", sent
    // as STX "BCDE" EOT.
    std::string digits = m_serial;
    if (m_opt.serialShort && !digits.empty())
        digits.pop_back();
    if (m_opt.serialLetters)
        for (char& c : digits)
            if (c >= '0' && c <= '9')
                c = static_cast<char>('A' + (c - '0'));
    std::vector<std::uint8_t> reply(digits.size() + 2);
    reply.front() = STX;
    std::copy(digits.begin(), digits.end(), reply.begin() + 1);
    reply.back() = EOT;
    return reply;
}

void Instrument::StartReceive(Area area, std::uint64_t now)
{
    // The receiving state has no timeout of its own; m_rx does the timing.
    Enter(State::Receiving, now, 0);
    m_area = area;
    XmodemReceiverConfig cfg;
    cfg.crc = !m_opt.checksum;
    cfg.sendStart = !m_opt.noStart;
    cfg.startRepeatMs = m_opt.startRepeatMs ? m_opt.startRepeatMs : m_profile.startRepeatMs;
    // With 8-bit sums the start byte repeats at least every 2000 ms unless startRepeatMs is set. A
    // profile value of 1000 becomes 2000.
    if (m_opt.checksum && !m_opt.startRepeatMs)
        cfg.startRepeatMs = std::max<std::uint32_t>(cfg.startRepeatMs, 2000);
    cfg.nakBlock = m_opt.nakBlock;
    cfg.cancelBlock = m_opt.cancelBlock;
    cfg.ackEot = !m_opt.noEotAck;
    if (m_profile.eotEcho)
        cfg.eotPrefix = {EOT};
    // The limits are 1 MiB for firmware, 64 KiB for the boot area and the profile's size for the
    // EEPROM.
    switch (area) {
    case Area::Firmware: cfg.maxBytes = 1u << 20; break;
    case Area::Bootrom: cfg.maxBytes = 1u << 16; break;
    case Area::Eeprom: cfg.maxBytes = m_profile.eepromSize; break;
    }
    Event(std::string("receiving ") + AreaName(area) + (m_opt.checksum ? " (8-bit sum)" : " (CRC-16)"));
    m_rx.Start(cfg, now);
}

void Instrument::OnReceiveEnd(XmodemReceiver::Status status)
{
    // The callback carries no time, so the timeline's current time is used.
    std::uint64_t const now = m_tl.Now();
    if (status != XmodemReceiver::Status::Complete) {
        Event(std::string(AreaName(m_area)) +
              (status == XmodemReceiver::Status::Cancelled ? " transfer cancelled" : " transfer failed"));
        // After a failure the instrument goes quiet so that the sender's trailing bytes do not
        // read as commands.
        EnterQuiet(now);
        return;
    }
    std::vector<std::uint8_t> data = m_rx.Data();
    std::vector<std::string> lines;
    if (m_area == Area::Eeprom) {
        auto& eeprom = m_memory[int(Area::Eeprom)];
        // Data is copied over the existing EEPROM: short data leaves the rest unchanged, and
        // longer data is cut to the EEPROM size.
        std::copy_n(data.begin(), std::min(data.size(), eeprom.size()), eeprom.begin());
        if (m_opt.corruptStored >= 0 && static_cast<std::size_t>(m_opt.corruptStored) < eeprom.size())
            eeprom[static_cast<std::size_t>(m_opt.corruptStored)] ^= 0xFF; // a cell that does not take the write
        lines.push_back(Format("EEPROM received: %zu Bytes", data.size()));
        if (data.size() != eeprom.size())
            lines.push_back(Format("EEPROM size is %zu Bytes", eeprom.size()));
        lines.push_back("EEPROM programmed");
    } else {
        if (m_opt.trimFill && !data.empty()) {
            // The sender fills a short last block with SUB and zeros.
            std::size_t const lastBlock = (data.size() - 1) / 1024 * 1024;
            std::size_t end = data.size();
            while (end > lastBlock && data[end - 1] == 0)
                --end;
            if (end > lastBlock && data[end - 1] == SUB)
                data.resize(end - 1);
        }
        m_memory[int(m_area)] = data;
        lines.push_back(Format(m_area == Area::Firmware ? "Firmware received: %zu Bytes" : "Bootrom received: %zu Bytes",
                               data.size()));
        lines.push_back("Flash programmed");
    }
    // Each successful store is counted per area.
    ++m_updates[int(m_area)];
    Event(std::string(AreaName(m_area)) + " stored: " + std::to_string(m_memory[int(m_area)].size()) + " bytes" +
          (m_rx.EotAcknowledged() ? "" : " (EOT not acknowledged)"));
    // With noReady the report ends without "Ready:".
    if (!m_opt.noReady)
        lines.push_back("Ready:");
    Report(now, lines);
    // onStored is called last, after the report is queued and the state is Idle.
    Enter(State::Idle, now, 0);
    if (onStored)
        onStored(m_area, m_memory[int(m_area)]);
}

void Instrument::Report(std::uint64_t now, const std::vector<std::string>& lines)
{
    std::string text;
    // Each line ends with CR LF, and the whole report is queued as one send.
    for (const auto& line : lines)
        text += line + "\r\n";
    Send(now, text);
}

void Instrument::Send(std::uint64_t at, std::vector<std::uint8_t> bytes)
{
    // Nothing is queued while silent.
    if (!m_opt.silent)
        m_tl.SendAt(at, std::move(bytes));
}

void Instrument::Send(std::uint64_t at, const std::string& text)
{
    Send(at, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void Instrument::Enter(State state, std::uint64_t now, std::uint32_t timeoutMs)
{
    // The old timer is cancelled on every state change, so an earlier state's timeout cannot fire
    // later. A timeout of 0 sets no timer.
    m_tl.Cancel(m_stateTimer);
    m_stateTimer = 0;
    m_state = state;
    if (timeoutMs == 0)
        return;
    m_stateTimer = m_tl.At(now + timeoutMs, [this, state](std::uint64_t t) {
        m_stateTimer = 0;
        // The check skips a timer whose state has already been left. When the erase times out the
        // firmware receive starts, and every other timeout returns to Idle.
        if (m_state != state)
            return;
        if (state == State::Erasing)
            StartReceive(Area::Firmware, t);
        else
            m_state = State::Idle;
    });
}

void Instrument::EnterQuiet(std::uint64_t now) { Enter(State::Quiet, now, kQuietMs); }

void Instrument::Event(const std::string& text)
{
    // Events carry the profile name as a prefix, and nothing is built when no onEvent handler is
    // set.
    if (onEvent)
        onEvent(std::string(m_profile.name) + ": " + text);
}

} // namespace sim
