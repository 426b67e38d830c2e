// What the fuzz targets share: a device on a virtual line that says what the
// fuzzer's input says, when it says it, and the main dialog on a fresh script
// desktop on that line.
//
// The input is a list of replies, each
//
//   [length] [timing] [length bytes]
//
// timing bit 7: the reply waits for the tool's next write (an answer to
// something), else it follows the previous reply; bits 0..5: its delay after
// that, in steps of 50 ms (so read windows of 100 ms to 3 s can run out in
// between); bit 6: the bytes are repeated 256 times (an EEPROM image of a few
// kilobytes from a short input). A reply of length 0 with timing 0xFF hangs
// the line up. After the last reply the device is silent.
#pragma once

#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"
#include "platform/virtual_line.h"
#include "tests/support/output_queue.h"
#include "transfer/instream.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fuzzline {

using ByteVec = std::vector<std::uint8_t>;

struct Reply {
    ByteVec bytes;
    bool afterWrite = false;
    std::uint32_t delayMs = 0;
    bool hangUp = false;
};

// Splits input into replies (the format above); a cut-off last reply keeps
// the bytes that are there.
inline std::vector<Reply> ParseReplies(const std::uint8_t* data, std::size_t size)
{
    std::vector<Reply> replies;
    std::size_t i = 0;
    while (i + 2 <= size) {
        std::size_t const length = data[i];
        std::uint8_t const timing = data[i + 1];
        i += 2;
        Reply r;
        r.afterWrite = (timing & 0x80) != 0;
        r.delayMs = (timing & 0x3F) * 50u;
        if (length == 0 && timing == 0xFF) {
            r.hangUp = true;
            replies.push_back(std::move(r));
            continue;
        }
        std::size_t const n = std::min(length, size - i);
        int const repeat = (timing & 0x40) ? 256 : 1;
        for (int k = 0; k < repeat; ++k)
            r.bytes.insert(r.bytes.end(), data + i, data + i + n);
        i += n;
        replies.push_back(std::move(r));
    }
    return replies;
}

// Encodes replies in the input format (for seeds made from real exchanges).
inline ByteVec EncodeReply(const ByteVec& bytes, bool afterWrite, std::uint32_t delayMs)
{
    ByteVec out;
    std::uint8_t const timing =
        static_cast<std::uint8_t>((afterWrite ? 0x80 : 0) | std::min<std::uint32_t>(delayMs / 50, 0x3F));
    for (std::size_t i = 0; i < bytes.size() || i == 0; i += 255) {
        std::size_t const n = std::min<std::size_t>(255, bytes.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(i == 0 ? timing : 0);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                   bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
        if (bytes.empty())
            break;
    }
    return out;
}

// The device: plays the replies on the virtual clock.
class ReplyPeer : public plat::VirtualPeer {
public:
    explicit ReplyPeer(std::vector<Reply> replies) : m_replies(replies.begin(), replies.end()) { Arm(0); }

    void OnHostBytes(const std::uint8_t*, std::size_t n, std::uint64_t nowMs) override
    {
        if (n > 0 && !m_armed && !m_replies.empty() && m_replies.front().afterWrite)
            Schedule(nowMs);
    }
    void OnTime(std::uint64_t nowMs) override
    {
        while (m_armed && nowMs >= m_at) {
            Reply r = std::move(m_replies.front());
            m_replies.pop_front();
            m_armed = false;
            if (r.hangUp)
                m_hungUp = true;
            m_out.Add(r.bytes);
            Arm(m_at);
        }
    }
    std::uint64_t NextEventMs() const override { return m_armed ? m_at : std::numeric_limits<std::uint64_t>::max(); }
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override
    {
        return m_out.Take(buf, max);
    }
    bool Connected() const override { return !m_hungUp; }

private:
    // The next reply follows the previous one (released at nowMs) unless it
    // waits for the tool.
    void Arm(std::uint64_t nowMs)
    {
        if (!m_replies.empty() && !m_replies.front().afterWrite)
            Schedule(nowMs);
    }
    void Schedule(std::uint64_t fromMs)
    {
        m_at = fromMs + m_replies.front().delayMs;
        m_armed = true;
    }

    std::deque<Reply> m_replies;
    testsupport::OutputQueue m_out;
    std::uint64_t m_at = 0;
    bool m_armed = false;
    bool m_hungUp = false;
};

// One run: the virtual clock, the device playing the input, and the line.
struct FuzzLine {
    FuzzLine(const std::uint8_t* data, std::size_t size) : peer(ParseReplies(data, size)), line(peer) {}

    plat::VirtualClock clock{0};
    plat::ScopedClock scopedClock{clock};
    ReplyPeer peer;
    plat::VirtualLine line;
};

// The main dialog on a fresh script desktop with the line as its only port
// and deviceKind selected. Unscripted boxes are answered OK.
class FuzzDialog {
public:
    FuzzDialog(const std::string& devicePath, int deviceKind)
    {
        dlg.m_enumeratePorts = [devicePath](std::vector<SSerInfo>& ports, bool) {
            ports = {SSerInfo{devicePath, "COM1", "Fuzz port (COM1)", 0, ""}};
        };
        g_pMainDlg = &dlg;
        desk.Open(dlg);
        dlg.DeviceKind = deviceKind;
    }
    ~FuzzDialog()
    {
        dlg.StopWorker();
        desk.Pump(); // the worker's last notifications own memory
        dlg.CloseComPort();
        desk.Finish(dlg);
        g_pMainDlg = nullptr;
    }
    FuzzDialog(const FuzzDialog&) = delete;
    FuzzDialog& operator=(const FuzzDialog&) = delete;

    void Press(int button) { dlg.SendMessage(WM_COMMAND, MakeCommand(button, BN_CLICKED), 0); }
    // Presses the button with path chosen in its file dialog and pumps until
    // the command has ended: its progress elements, shown while a worker
    // runs, are hidden again by the worker's last notification.
    void Run(int button, const std::string& path)
    {
        desk.ExpectFile(path);
        Press(button);
        desk.PumpUntil([this] { return !desk.Visible(IDC_PROGRESS); }, std::chrono::seconds(60));
    }

    fw::ScriptDesktop desk; // outlives the dialog
    CTarvelDlg dlg;
};

// A stream over memory, delivering in the sizes the sender asks for.
class MemoryStream : public tarvel::InStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    int Read(std::uint8_t* buffer, int maxBytes) override
    {
        std::size_t const n = std::min<std::size_t>(static_cast<std::size_t>(maxBytes), m_bytes.size() - m_pos);
        if (n > 0)
            std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// A private folder for the files a target reads and writes, made once per
// process and removed at its end.
inline const std::filesystem::path& ScratchDir()
{
    static testsupport::TempDir dir("tarvel-fuzz-");
    return dir.Path();
}

} // namespace fuzzline
