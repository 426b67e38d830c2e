// A simulated instrument on either of two transports, so that one test suite
// runs over both:
//
//   VirtualLine     the simulated instrument in this process on a virtual
//                   line, on the virtual clock: fast and deterministic, and
//                   in the Windows build too;
//   PseudoTerminal  tarvel-sim as a process on a pseudo-terminal, through
//                   the termios backend, in real time (POSIX only).
//
// On both the instrument is made from tarvel-sim's own model name and
// options, so both run the same model the same way, and it keeps what it
// receives in the files those options name (--firmware-out, --eeprom-out,
// --serial-out).
//
//   struct SenderTest : ::testing::TestWithParam<testsupport::TransportParam> {
//       std::unique_ptr<testsupport::InstrumentTransport> line = GetParam().make();
//   };
//   TEST_P(SenderTest, ...) { port.OpenPort(line->Start("KELDA517", {"--eeprom-count", "8191"})); ... }
//   INSTANTIATE_TEST_SUITE_P(, SenderTest, testsupport::AllTransports(), testsupport::TransportName);
#pragma once

#include "support/sim_line.h"
#include "support/temp_dir.h"

#include "platform/clock.h"

#include "sim/models.h"

#ifndef _WIN32
#include "support/sim_process.h"
#include "support/trace_lines.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using ByteVec = std::vector<std::uint8_t>;

// What a simulated instrument keeps, once it has written it: size bytes at
// path (it writes a file whole at the end of a transfer, on a pseudo-terminal
// a moment after the tool has heard of the end). What path holds after 5 s.
inline ByteVec Kept(const std::filesystem::path& path, std::size_t size)
{
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == size && !ec)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(path, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// The far end of the tool's port: one simulated instrument at a time.
class InstrumentTransport {
public:
    virtual ~InstrumentTransport() = default;

    // True when time passes on its own (a real line), false on the virtual
    // clock, which moves only while the tool waits: there how long something
    // took, and the pauses between the bytes heard, are exact. On a real line
    // the instrument's reads lag as the system schedules them.
    virtual bool RealTime() const = 0;
    // Milliseconds on this transport's clock.
    virtual std::uint64_t NowMs() const = 0;
    // Puts an instrument of model, as tarvel-sim's options describe it, on a
    // fresh line, ending the one before (close the tool's port first). The
    // path for the tool to open; empty when the instrument did not start.
    virtual std::string Start(const std::string& model, const std::vector<std::string>& options) = 0;

    // Every byte the tool wrote to the instrument, and when each arrived (ms;
    // on a pseudo-terminal, when the burst it came in was read).
    // On a pseudo-terminal this ends the instrument first: tarvel-sim's record
    // of the line is whole only then.
    const ByteVec& Heard()
    {
        Collect();
        return m_heard;
    }
    const std::vector<std::uint64_t>& HeardTimes()
    {
        Collect();
        return m_heardAt;
    }
    // The instrument's event lines ("KELDA517: serial number set to 12345"),
    // after ending it as Heard does.
    const std::string& Events()
    {
        Collect();
        return m_events;
    }

protected:
    // Brings the record above up to date.
    virtual void Collect() = 0;

    ByteVec m_heard;
    std::vector<std::uint64_t> m_heardAt;
    std::string m_events;
};

class VirtualLineTransport : public InstrumentTransport {
public:
    bool RealTime() const override { return false; }
    std::uint64_t NowMs() const override { return m_clock.NowMs(); }
    std::string Start(const std::string& model, const std::vector<std::string>& options) override
    {
        m_line.reset();
        m_events.clear();
        sim::ModelEnvironment env;
        env.log = [this](const std::string& line) { m_events += line + "\n"; };
        try {
            m_line = std::make_unique<SimLine>(sim::MakeModel(model, sim::ParseOptions(options, sim::ModelOptionSpecs()), env));
        } catch (const std::exception& e) {
            ADD_FAILURE() << model << ": " << e.what();
            return {};
        }
        return m_line->Path();
    }

protected:
    void Collect() override
    {
        m_heard = m_line ? m_line->Peer().Received() : ByteVec{};
        m_heardAt = m_line ? m_line->Peer().ReceivedTimes() : std::vector<std::uint64_t>{};
    }

private:
    mutable plat::VirtualClock m_clock{0};
    plat::ScopedClock m_scopedClock{m_clock};
    std::unique_ptr<SimLine> m_line;
};

#ifndef _WIN32
class PseudoTerminalTransport : public InstrumentTransport {
public:
    bool RealTime() const override { return true; }
    std::uint64_t NowMs() const override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - m_epoch).count());
    }
    std::string Start(const std::string& model, const std::vector<std::string>& options) override
    {
        m_sim.reset();
        m_heard.clear();
        m_heardAt.clear();
        m_events.clear();
        m_trace = m_dir / ("line" + std::to_string(++m_starts) + ".trace");
        std::vector<std::string> args{"--model", model, "--no-register", "--trace", m_trace};
        args.insert(args.end(), options.begin(), options.end());
        m_sim = std::make_unique<SimProcess>(args);
        return m_sim->Path();
    }

protected:
    void Collect() override
    {
        if (!m_sim)
            return;
        m_events = m_sim->Stop();
        m_sim.reset();
        for (const TraceBurst& burst : TraceDataLines(m_trace)) {
            if (burst.tx)
                continue; // what the instrument sent
            m_heard.insert(m_heard.end(), burst.bytes.begin(), burst.bytes.end());
            m_heardAt.insert(m_heardAt.end(), burst.bytes.size(), burst.ms);
        }
    }

private:
    std::chrono::steady_clock::time_point const m_epoch = std::chrono::steady_clock::now();
    TempDir m_dir{"tarvel-pty-line-"};
    std::string m_trace;
    int m_starts = 0;
    std::unique_ptr<SimProcess> m_sim;
};
#endif

struct TransportParam {
    const char* name;
    std::function<std::unique_ptr<InstrumentTransport>()> make;
};

// Every transport this build has, for INSTANTIATE_TEST_SUITE_P.
inline auto AllTransports()
{
    std::vector<TransportParam> all{
        {"VirtualLine", [] { return std::unique_ptr<InstrumentTransport>(new VirtualLineTransport); }}};
#ifndef _WIN32
    all.push_back({"PseudoTerminal", [] { return std::unique_ptr<InstrumentTransport>(new PseudoTerminalTransport); }});
#endif
    return ::testing::ValuesIn(all);
}

inline void PrintTo(const TransportParam& p, std::ostream* os) { *os << p.name; }

inline std::string TransportName(const ::testing::TestParamInfo<TransportParam>& info) { return info.param.name; }

} // namespace testsupport
