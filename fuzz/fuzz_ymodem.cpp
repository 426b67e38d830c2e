// The YMODEM sender on its own: the start wait with its drain, the answers to
// block 0, the data blocks and EOT, the purge before a resend, and the start
// character that must follow block 0 and EOT. Input: length (two bytes),
// m_ignoreNak, then the receiver.
#include "fuzz_line.h"

#include "transfer/ymodem.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    std::size_t const length = (data[0] | (data[1] << 8)) % 5000;
    std::uint8_t const ignoreNak = data[2] & 1;
    std::vector<std::uint8_t> image(length);
    for (std::size_t i = 0; i < length; ++i)
        image[i] = static_cast<std::uint8_t>(i * 13);

    fuzzline::FuzzLine line(data + 3, size - 3);
    CSerialPort port;
    if (!port.OpenPort(line.line.Path()) || !port.ConfigureTimeouts(0, 100, 0, 0, 0))
        std::abort();
    std::uint64_t lastProgress = 0;
    tarvel::YmodemSender sender(port, ignoreNak, [&](std::uint64_t bytes) {
        if (bytes < lastProgress || bytes > length)
            std::abort(); // progress never goes back nor beyond the file
        lastProgress = bytes;
    });
    fuzzline::MemoryStream stream(image);
    int const r = sender.YmodemSendBatch("C:\\Images\\TLV_ROOTFS.BIN", length, stream);
    if (r > 0)
        std::abort();
    port.ClosePort();
    return 0;
}
