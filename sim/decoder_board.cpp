/*
 * Simulates the decoder board as one phase machine fed a byte at a time. It waits for '1',
 * receives a program through m_bootRx and compares it with the built-in boot-loader image. If it
 * matches, it runs the menu dialogue line by line and then receives the image through m_imageRx,
 * writing it and its sidecar once it is complete. Output comes from two sources, the active
 * receiver's answers and text queued by Say with a due time. Pump merges both into m_ready, and
 * TakeOutput drains it.
 */
#include "sim/decoder_board.h"

#include "decoder/bootloader_image.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sim {

namespace {
// The download program needs a moment to start after it has been received.
constexpr std::uint64_t PROGRAM_START_MS = 100;

// Makes bytes readable in the sidecar. CR, LF and backslash become \r, \n and \\, and other
// control or non-ASCII bytes become \xhh, so an ESC byte 0x1B is written as "\x1b".
std::string Escaped(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            // "\xff" is four characters plus the terminator, so 8 bytes are enough.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Writes bytes to path as a whole: a temporary file beside it, renamed into place.
bool WriteWhole(const std::string& path, const void* data, std::size_t n)
{
    std::string const tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f)
            return false;
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
        if (!f)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}
} // namespace

// Both receivers start from the same options. With cancel, only the image receiver is replaced by
// one that cancels at block 1, so the boot-loader batch still succeeds.
DecoderBoard::DecoderBoard(DecoderBoardOptions options)
    : m_options(std::move(options)), m_bootRx(ReceiverOptions()), m_imageRx(ReceiverOptions())
{
    if (m_options.cancel) {
        YmodemReceiver::Options o = ReceiverOptions();
        o.cancelAtBlock = 1;
        m_imageRx = YmodemReceiver(o);
    }
}

YmodemReceiver::Options DecoderBoard::ReceiverOptions() const
{
    YmodemReceiver::Options o;
    // NAK wins over streaming, so nakStart and streaming together still ask with 0x15. Otherwise
    // it is 'G' when streaming and 'C' by default.
    o.startChar = m_options.nakStart ? '\x15' : (m_options.streaming ? 'G' : 'C');
    o.startIntervalMs = m_options.startIntervalMs;
    return o;
}

// Only the last line depends on trailingBlank. It becomes "x. Exit \r\n" instead of "x. Exit\r\n".
std::string DecoderBoard::MenuText(bool trailingBlank)
{
    return "\r\n"
           "Serial flash download program\r\n"
           "-----------------------------\r\n"
           "1. Download image to RAM and run\r\n"
           "2. Erase flash\r\n"
           "3. Show flash information\r\n"
           "4. Download boot loader to flash\r\n"
           "5. Download image to flash address\r\n"
           + std::string(trailingBlank ? "x. Exit \r\n" : "x. Exit\r\n");
}

// upper_bound puts the new text after every item due at the same time, so texts with equal times
// go out in the order they were said. This keeps m_scheduled sorted, which Pump and NextEventMs
// rely on by reading from the front.
void DecoderBoard::Say(const std::string& text, std::uint64_t atMs)
{
    auto at = std::upper_bound(m_scheduled.begin(), m_scheduled.end(), atMs,
                               [](std::uint64_t t, const auto& item) { return t < item.first; });
    m_scheduled.emplace(at, atMs, text);
}

// Each event is one line with a "decoder: " prefix, flushed at once. Nothing is written when log
// is null.
void DecoderBoard::Log(const char* format, ...) const
{
    if (!m_options.log)
        return;
    std::va_list args;
    va_start(args, format);
    std::fputs("decoder: ", m_options.log);
    std::vfprintf(m_options.log, format, args);
    std::fputc('\n', m_options.log);
    va_end(args);
    std::fflush(m_options.log);
}

// The first Pump releases output due by nowMs ahead of any reaction to these bytes. The last Pump
// collects the receivers' answers and any text scheduled for nowMs. Bytes go one by one, so a
// phase change takes effect for the very next byte of the same chunk.
void DecoderBoard::OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs)
{
    Pump(nowMs);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t const b = data[i];
        switch (m_phase) {
        case Phase::WaitForOne:
            // Every byte other than '1' is ignored here, and with neverStart '1' is ignored as
            // well.
            if (b == '1' && !m_options.neverStart) {
                Log("asked for the download program");
                m_phase = Phase::BootLoader;
                m_bootRx.Start(nowMs);
            }
            break;
        case Phase::BootLoader:
            m_bootRx.OnBytes(&b, 1, nowMs);
            // Bytes after the last one of the boot batch already go to the menu.
            if (m_bootRx.Finished())
                OnBootLoaderDone(nowMs);
            break;
        case Phase::Menu: {
            // Every menu byte is recorded, line ends included, before any line handling.
            m_menuAnswers.push_back(static_cast<char>(b));
            // CR LF counts as a single line end. Without this, "5\r\n" would end with an empty
            // line at the address prompt and get "Invalid address".
            bool const lfAfterCr = b == '\n' && m_lastWasCr;
            m_lastWasCr = b == '\r';
            if (lfAfterCr)
                break;
            if (b == '\r' || b == '\n') {
                std::string const line = m_line;
                m_line.clear();
                OnMenuLine(line, nowMs);
            } else if (m_line.size() < 256) {
                m_line.push_back(static_cast<char>(b));
            }
            break;
        }
        case Phase::Image:
            // m_lastWasCr still holds the CR of the Enter that ended the menu.
            if (b == '\n' && m_lastWasCr) {
                // The LF of the Enter that started the batch.
                m_menuAnswers.push_back('\n');
                m_lastWasCr = false;
                break;
            }
            m_lastWasCr = false;
            // A cancelled receiver stays on the line and answers CAN CAN.
            m_imageRx.OnBytes(&b, 1, nowMs);
            // A cancelled receiver stays Finished and keeps taking bytes, so the flag makes
            // OnImageDone run once.
            if (m_imageRx.Finished() && !m_imageReported) {
                m_imageReported = true;
                OnImageDone();
            }
            break;
        case Phase::Done:
        case Phase::Dead:
            break;
        }
    }
    Pump(nowMs);
}

void DecoderBoard::OnBootLoaderDone(std::uint64_t nowMs)
{
    const YmodemReceiver::File& f = m_bootRx.GetFile();
    // The program is accepted only when the batch completed and the name, the length and every
    // byte equal the built-in image.
    m_bootLoaderOk = m_bootRx.GetState() == YmodemReceiver::State::Done && f.name == BOOTLOADER_IMAGE_NAME &&
                     f.data.size() == BOOTLOADER_IMAGE_SIZE &&
                     std::memcmp(f.data.data(), BootLoaderImage, BOOTLOADER_IMAGE_SIZE) == 0;
    Log("boot loader %s (%zu bytes as \"%s\")", m_bootLoaderOk ? "accepted" : "rejected", f.data.size(),
        f.name.c_str());
    if (!m_bootLoaderOk) {
        // Whatever ran now, it is not the download program: the board stays silent.
        m_phase = Phase::Dead;
        return;
    }
    // The phase becomes Menu even with noMenu, so the choices are still parsed. The menu appears
    // PROGRAM_START_MS after the batch ends.
    m_phase = Phase::Menu;
    if (!m_options.noMenu)
        Say(MenuText(m_options.menuTrailingBlank) + "Choice: ", nowMs + PROGRAM_START_MS);
}

void DecoderBoard::OnMenuLine(const std::string& line, std::uint64_t nowMs)
{
    // The menu moves Choice, then Address, then Enter. Each step needs one whole line, and the
    // step changes only on valid input.
    switch (m_menuStep) {
    case MenuStep::Choice:
        if (line == "5") {
            m_menuStep = MenuStep::Address;
            Say("\r\nFlash address (hex): ", nowMs);
        } else if (line == "x") {
            m_phase = Phase::Dead;
            Say("\r\nBye.\r\n", nowMs);
        } else if (!line.empty()) {
            Say("\r\nUnknown choice\r\nChoice: ", nowMs);
        }
        return;
    case MenuStep::Address: {
        char* end = nullptr;
        // Base 16, and end must reach the terminator. "1F000" gives 0x1F000, while "1F000 " and an
        // empty line are refused. Where unsigned long is 64 bits, "100000000" fails the range
        // test.
        unsigned long const value = std::strtoul(line.c_str(), &end, 16);
        if (line.empty() || *end != '\0' || value > 0xFFFFFFFFul) {
            Say("\r\nInvalid address\r\nFlash address (hex): ", nowMs);
            return;
        }
        m_address = static_cast<std::uint32_t>(value);
        m_menuStep = MenuStep::Enter;
        char text[96];
        std::snprintf(text, sizeof text, "\r\nPress Enter to receive the image for 0x%08X by YMODEM\r\n",
                      static_cast<unsigned>(m_address));
        Say(text, nowMs);
        Log("address 0x%x", static_cast<unsigned>(m_address));
        return;
    }
    // Only an empty line, a bare Enter, starts the image batch. Other lines are ignored without an
    // answer.
    case MenuStep::Enter:
        if (!line.empty())
            return;
        m_phase = Phase::Image;
        m_imageRx.Start(nowMs);
        return;
    }
}

void DecoderBoard::OnImageDone()
{
    const YmodemReceiver::File& f = m_imageRx.GetFile();
    // Only a completed batch ends in Done. After a cancel the phase stays Image, so the receiver
    // keeps answering, and no record is written.
    bool const ok = m_imageRx.GetState() == YmodemReceiver::State::Done;
    if (ok)
        m_phase = Phase::Done;
    Log("image %s (%zu bytes as \"%s\")", ok ? "received" : "cancelled", f.data.size(), f.name.c_str());
    if (ok)
        WriteRecord();
}

void DecoderBoard::WriteRecord() const
{
    if (m_options.imageOut.empty())
        return;
    const YmodemReceiver::File& f = m_imageRx.GetFile();
    if (!WriteWhole(m_options.imageOut, f.data.data(), f.data.size()))
        Log("cannot write %s", m_options.imageOut.c_str());
    char address[16];
    std::snprintf(address, sizeof address, "0x%x", static_cast<unsigned>(m_address));
    // The sidecar has one key=value per line. size is the length announced in block 0, received is
    // the number of bytes actually kept, and crc is 1 when the receiver used CRC-16.
    std::string const info = std::string("bootloader=") + (m_bootLoaderOk ? "accepted" : "rejected") + "\n" +
                             "menu_answers=" + Escaped(m_menuAnswers) + "\n" + "address=" + address + "\n" +
                             "name=" + Escaped(f.name) + "\n" + "size=" + std::to_string(f.size) + "\n" +
                             "received=" + std::to_string(f.data.size()) + "\n" +
                             "crc=" + (m_imageRx.UsesCrc() ? "1" : "0") + "\n";
    // The sidecar comes last: once it is there, the image is complete.
    if (!WriteWhole(m_options.imageOut + ".info", info.data(), info.size()))
        Log("cannot write %s.info", m_options.imageOut.c_str());
}

void DecoderBoard::Pump(std::uint64_t nowMs)
{
    // Only the active receiver is given time. Otherwise both are still drained, because one may
    // have finished on the last byte with its final answer queued.
    if (m_phase == Phase::BootLoader) {
        m_bootRx.OnTime(nowMs);
        m_bootRx.TakeOutput(m_ready);
    } else if (m_phase == Phase::Image) {
        m_imageRx.OnTime(nowMs);
        m_imageRx.TakeOutput(m_ready);
    } else {
        // A receiver that finished with this byte still has its last answer.
        m_bootRx.TakeOutput(m_ready);
        m_imageRx.TakeOutput(m_ready);
    }
    // m_scheduled is sorted by time, so the scan stops at the first item not yet due. Every item
    // before it is moved to m_ready and erased in one step.
    auto due = m_scheduled.begin();
    while (due != m_scheduled.end() && due->first <= nowMs) {
        m_ready.insert(m_ready.end(), due->second.begin(), due->second.end());
        ++due;
    }
    m_scheduled.erase(m_scheduled.begin(), due);
}

void DecoderBoard::OnTime(std::uint64_t nowMs) { Pump(nowMs); }

std::uint64_t DecoderBoard::NextEventMs() const
{
    // The result is the earliest of the next scheduled text and the active receiver's next event,
    // or UINT64_MAX when neither is pending.
    std::uint64_t next = m_scheduled.empty() ? UINT64_MAX : m_scheduled.front().first;
    if (m_phase == Phase::BootLoader)
        next = std::min(next, m_bootRx.NextEventMs());
    else if (m_phase == Phase::Image)
        next = std::min(next, m_imageRx.NextEventMs());
    return next;
}

std::size_t DecoderBoard::TakeOutput(std::uint8_t* buf, std::size_t max)
{
    // Output leaves in first-in, first-out order. Whatever does not fit in max stays in m_ready
    // for the next call.
    std::size_t const n = std::min(max, m_ready.size());
    std::copy_n(m_ready.begin(), n, buf);
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

} // namespace sim
