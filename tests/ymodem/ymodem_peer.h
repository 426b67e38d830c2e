// A scripted YMODEM receiver for the far end of a virtual line: it cuts what
// the host writes into frames (SOH/STX blocks, EOT) and answers each frame as
// the test decides. By default it behaves like a good receiver that started
// with `start`: block 0 -> ACK start ('G' alone when streaming), data -> ACK
// (nothing when streaming), EOT -> ACK start, the closing block 0 -> ACK.
#pragma once

#include "platform/virtual_line.h"
#include "support/scripted_peer.h"
#include "transfer/control_bytes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace ymodemtest {

using testsupport::ByteVec;

using namespace tarvel::control;

struct Frame {
    std::uint8_t type = 0; // SOH, STX or EOT
    std::uint8_t number = 0, complement = 0;
    ByteVec data;  // 128 or 1024 bytes
    ByteVec check; // 2 bytes (CRC, high first) or 1 (sum)
    std::uint64_t atMs = 0;

    bool IsEot() const { return type == EOT; }
    bool IsHeader() const { return type != EOT && number == 0; }
    bool IsEmptyHeader() const { return IsHeader() && data[0] == 0; }
};

class YmodemPeer : public plat::VirtualPeer {
public:
    using Answer = std::function<ByteVec(const Frame&, std::size_t index, YmodemPeer&)>;

    explicit YmodemPeer(std::uint8_t start = 'C') : start(start) {}

    // The start character used by the default answers.
    std::uint8_t start;
    // How the check field of the next blocks is read: 2 bytes (CRC) or 1 (sum).
    bool crc = true;
    // Answers each frame; empty: the default good receiver.
    Answer answer;

    YmodemPeer& SendAt(std::uint64_t atMs, ByteVec bytes)
    {
        m_schedule.emplace(atMs, std::move(bytes));
        return *this;
    }

    ByteVec DefaultAnswer(const Frame& f) const
    {
        if (f.IsEot())
            return {ACK, start};
        if (f.IsEmptyHeader())
            return {ACK};
        if (f.IsHeader())
            return start == 'G' ? ByteVec{start} : ByteVec{ACK, start};
        if (start == 'G')
            return {};
        return {ACK};
    }

    const std::vector<Frame>& Frames() const { return m_frames; }
    // Bytes outside any frame.
    const ByteVec& Stray() const { return m_stray; }
    std::size_t BytesWritten() const { return m_total; }

    // The data blocks' payloads, concatenated (fill included).
    ByteVec DataBytes() const
    {
        ByteVec out;
        for (const Frame& f : m_frames)
            if (!f.IsEot() && !f.IsHeader())
                out.insert(out.end(), f.data.begin(), f.data.end());
        return out;
    }

    // ---- plat::VirtualPeer
    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override
    {
        for (std::size_t i = 0; i < n; ++i)
            Take(data[i], nowMs);
    }
    void OnTime(std::uint64_t nowMs) override
    {
        while (!m_schedule.empty() && m_schedule.begin()->first <= nowMs) {
            auto& bytes = m_schedule.begin()->second;
            m_out.insert(m_out.end(), bytes.begin(), bytes.end());
            m_schedule.erase(m_schedule.begin());
        }
    }
    std::uint64_t NextEventMs() const override
    {
        return m_schedule.empty() ? UINT64_MAX : m_schedule.begin()->first;
    }
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override
    {
        std::size_t const n = std::min(max, m_out.size());
        std::copy_n(m_out.begin(), n, buf);
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

private:
    void Take(std::uint8_t b, std::uint64_t nowMs)
    {
        ++m_total;
        if (m_partial.empty()) {
            if (b == EOT) {
                Frame f;
                f.type = EOT;
                f.atMs = nowMs;
                Complete(f, nowMs);
            } else if (b == SOH || b == STX) {
                m_partial.push_back(b);
            } else {
                m_stray.push_back(b);
            }
            return;
        }
        m_partial.push_back(b);
        std::size_t const n = m_partial[0] == STX ? 1024 : 128;
        std::size_t const checkLen = crc ? 2 : 1;
        if (m_partial.size() < 3 + n + checkLen)
            return;
        Frame f;
        f.type = m_partial[0];
        f.number = m_partial[1];
        f.complement = m_partial[2];
        f.data.assign(m_partial.begin() + 3, m_partial.begin() + 3 + static_cast<std::ptrdiff_t>(n));
        f.check.assign(m_partial.begin() + 3 + static_cast<std::ptrdiff_t>(n), m_partial.end());
        f.atMs = nowMs;
        m_partial.clear();
        Complete(f, nowMs);
    }

    void Complete(const Frame& f, std::uint64_t nowMs)
    {
        m_frames.push_back(f);
        ByteVec reply = answer ? answer(f, m_frames.size() - 1, *this) : DefaultAnswer(f);
        m_out.insert(m_out.end(), reply.begin(), reply.end());
    }

    std::vector<Frame> m_frames;
    ByteVec m_partial;
    ByteVec m_stray;
    std::size_t m_total = 0;
    std::multimap<std::uint64_t, ByteVec> m_schedule;
    std::deque<std::uint8_t> m_out;
};

} // namespace ymodemtest
