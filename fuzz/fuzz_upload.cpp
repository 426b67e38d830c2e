// The uploads' workers and what they read from an instrument: the answer to
// the update byte, the start signal "CC", the XMODEM-1K answers and the
// report lines up to "Ready:". "Update Bootrom" (any model, a small image)
// or "UpdateEEProm" (KELDA518, OSK742) runs as the button starts it, worker
// thread included. Input: command, image size, then the instrument.
#include "fuzz_line.h"

#include <fstream>

namespace {

struct Command {
    int kind;
    int button;
};
const Command kCommands[] = {
    {KIND_KELDA517, IDC_UPDATE_BOOTROM}, {KIND_KELDA518, IDC_UPDATE_BOOTROM}, {KIND_MPEG2DECODER, IDC_UPDATE_BOOTROM},
    {KIND_MPEG4DECODER, IDC_UPDATE_BOOTROM}, {KIND_OSK742, IDC_UPDATE_BOOTROM}, {KIND_OSK740, IDC_UPDATE_BOOTROM},
    {KIND_KELDA518, IDC_UPDATE_EEPROM},  {KIND_OSK742, IDC_UPDATE_EEPROM},
};

std::string Image(std::size_t size)
{
    std::string const path = (fuzzline::ScratchDir() / ("image" + std::to_string(size) + ".bin")).string();
    if (!std::filesystem::exists(path)) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Command& c = kCommands[data[0] % std::size(kCommands)];
    // Boot ROM: 0 to 3 blocks and a short last one; EEPROM: the model's size.
    std::size_t const imageSize = c.button == IDC_UPDATE_EEPROM ? 8192 : (data[1] % 8) * 384;
    std::string const path = Image(imageSize);
    fuzzline::FuzzLine line(data + 2, size - 2);
    fuzzline::FuzzDialog ui(line.line.Path(), c.kind);
    ui.Run(c.button, path);
    return 0;
}
