// The read-outs that store what an instrument sends: "ReadEEProm" for the
// three models with an EEPROM, and the calibration values and measurement
// protocol (after the serial number for the KELDA models). The first input
// byte picks the command; the rest is the instrument.
#include "fuzz_line.h"

namespace {

struct Command {
    int kind;
    int button;
};
const Command kCommands[] = {
    {KIND_KELDA517, IDC_READ_EEPROM},   {KIND_KELDA518, IDC_READ_EEPROM}, {KIND_OSK742, IDC_READ_EEPROM},
    {KIND_KELDA518, IDC_CALIBRATION},   {KIND_OSK742, IDC_MEAS_PROTOCOL},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Command& c = kCommands[data[0] % std::size(kCommands)];
    std::string const path = (fuzzline::ScratchDir() / "readout.bin").string();
    fuzzline::FuzzLine line(data + 1, size - 1);
    fuzzline::FuzzDialog ui(line.line.Path(), c.kind);
    ui.Run(c.button, path);
    return 0;
}
