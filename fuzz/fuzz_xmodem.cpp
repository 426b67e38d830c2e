// The XMODEM-1K sender on its own: the receiver's start, its answers to each
// block and to EOT, and the report lines after the transfer. Input: length
// (two bytes), the KELDA517 flag, then the receiver.
#include "fuzz_line.h"

#include "transfer/xmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    int const length = (data[0] | (data[1] << 8)) % 4200;
    bool const kelda517 = data[2] & 1;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i ^ 0x5A);

    fuzzline::FuzzLine line(data + 3, size - 3);
    CSerialPort port;
    if (!port.OpenPort(line.line.Path()) || !port.ConfigureTimeouts(0, 100, 0, 0, 0))
        std::abort();
    std::uint32_t lastProgress = 0;
    tarvel::XmodemReports reports;
    reports.line = [](const std::string& text) {
        if (text.empty() || text.size() > tarvel::xmodem::MAX_LINE)
            std::abort(); // lines are reported non-empty and in pieces the log takes
    };
    reports.progress = [&](std::uint32_t bytes) {
        if (bytes < lastProgress || bytes > static_cast<std::uint32_t>(length))
            std::abort(); // progress never goes back nor beyond the image
        lastProgress = bytes;
    };
    tarvel::XmodemSender sender(port, reports, kelda517);
    int const r = sender.Send(image.data(), length);
    if (r != length && (r > -1 || r < -6))
        std::abort();
    port.ClosePort();
    return 0;
}
