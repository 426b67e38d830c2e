// The YMODEM sender on its own: the start wait with its drain, the answers to
// block 0, the data blocks and EOT, the purge before a resend, and the start
// character that must follow block 0 and EOT. Input: length (two bytes),
// m_ignoreNak, then the receiver.
#include "fuzz_line.h"

#include "transfer/ymodem.h"

#include <cstring>

namespace {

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

} // namespace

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
    MemoryStream stream(image);
    int const r = sender.YmodemSendBatch("C:\\Images\\TLV_ROOTFS.BIN", length, stream);
    if (r > 0)
        std::abort();
    port.ClosePort();
    return 0;
}
