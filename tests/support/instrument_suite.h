// The main dialog opened on a simulated instrument, as one suite of
// instrument-command tests over both transports of sim_transport.h:
//
//   struct EepromTest : testsupport::InstrumentSuite {};
//   TEST_P(EepromTest, ...) { Start("KELDA517", KIND_KELDA517, {"--eeprom-count", "8191"}); ... }
//   INSTANTIATE_TEST_SUITE_P(, EepromTest, testsupport::AllTransports(), testsupport::TransportName);
#pragma once

#include "support/instrument_dialog.h"
#include "support/sim_transport.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace testsupport {

inline const TransportParam& TransportOf(const TransportParam& param) { return param; }
template <class Case> const TransportParam& TransportOf(const std::tuple<TransportParam, Case>& param)
{
    return std::get<0>(param);
}

// The main dialog on a recording script desktop, opened on an instrument on
// the suite's transport. The technician's files live in dir; the
// instrument's own files (what it is given and what it keeps) in simDir.
// Param is the transport, or a transport and a case of the test's own
// (::testing::Combine(AllTransports(), ...)).
template <class Param = TransportParam>
class InstrumentSuiteOf : public ::testing::TestWithParam<Param> {
public:
    std::unique_ptr<InstrumentTransport> line = TransportOf(this->GetParam()).make(); // first: it may set the clock
    RecordingDesktop desk;
    TempDir dir{"tarvel-instrument-"};
    TempDir simDir{"tarvel-instrument-sim-"};
    std::optional<InstrumentDialog> ui;

    // Closes an earlier dialog, starts an instrument of model with tarvel-sim
    // options and opens the dialog on it with deviceKind selected.
    void Start(const std::string& model, int deviceKind, const std::vector<std::string>& options = {})
    {
        ui.reset();
        std::string const path = line->Start(model, options);
        EXPECT_FALSE(path.empty()) << "the instrument did not start"; // the dialog then finds no port
        ui.emplace(desk, path, deviceKind);
    }
    void TearDown() override
    {
        ui.reset();
        EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk);
    }
    // Every byte the tool wrote to the instrument (see InstrumentTransport::Heard).
    const ByteVec& Wire() { return line->Heard(); }
};

using InstrumentSuite = InstrumentSuiteOf<>;

} // namespace testsupport
