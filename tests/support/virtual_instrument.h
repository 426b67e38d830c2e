// The fixture of the instrument commands' fast tests: a simulated instrument
// on the far end of a virtual line, on the virtual clock, and the main dialog
// opened on it on a recording script desktop.
#pragma once

#include "support/instrument_dialog.h"
#include "support/sim_line.h"

#include "sim/instrument.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace testsupport {

struct VirtualInstrumentTest : ::testing::Test {
    plat::VirtualClock clock{0};
    plat::ScopedClock scopedClock{clock};
    RecordingDesktop desk;
    TempDir dir;
    std::unique_ptr<SimLine> sim;
    std::optional<InstrumentDialog> ui;

    // Closes an earlier dialog, puts a new instrument of model with options on
    // a fresh line and opens the dialog on it with deviceKind selected.
    void Start(sim::InstrumentKind model, int deviceKind, sim::InstrumentOptions options = {})
    {
        ui.reset();
        sim = std::make_unique<SimLine>(std::make_unique<sim::Instrument>(model, options));
        ui.emplace(desk, sim->Path(), deviceKind);
    }
    void TearDown() override
    {
        ui.reset();
        EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk);
    }
    sim::Instrument& Instrument() { return sim->Model<sim::Instrument>(); }
    // Every byte the tool wrote to the instrument.
    const ByteVec& Wire() { return sim->Peer().Received(); }
};

} // namespace testsupport
