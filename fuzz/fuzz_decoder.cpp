// The decoder board's Linux update as "Update LINUX" runs it: the boot-loader
// batch, the wait for the download program's menu line "x. Exit", the menu
// answers and the image batch, all on the worker thread. The input is the
// board.
#include "fuzz_line.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::filesystem::path const image = fuzzline::ScratchDir() / "tlv_vmlinux.bin";
    if (!std::filesystem::exists(image))
        std::ofstream(image, std::ios::binary) << std::string(1500, 'k');
    fuzzline::FuzzLine line(data, size);
    fuzzline::FuzzDialog ui(line.line.Path(), KIND_MPEG4DECODER);
    ui.Run(IDC_UPDATE_LINUX, image.string());
    return 0;
}
