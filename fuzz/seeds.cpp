// Makes the fuzz targets' seed corpora from real exchanges: each command runs
// against the simulated instruments and decoder board on the virtual line,
// and what the device sent, and when, is written in the targets' input
// format (fuzz_line.h). The files for the parsers of texts (command lines,
// discovery strings) are written out as they stand.
//
//   tarvel-fuzz-seeds DIR     writes DIR/TARGET/NAME for every target
#include "fuzz_line.h"

#include "decoder/bootloader_image.h"
#include "sim/decoder_board.h"
#include "sim/instrument.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "tests/support/sim_line.h"

#include <cstring>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using fuzzline::ByteVec;

// Plays a simulated device and writes down what it sent as replies.
class RecordingPeer : public testsupport::ModelPeer {
public:
    // Member order in Recording keeps the model alive for as long as this peer uses it.
    explicit RecordingPeer(sim::DeviceModel& model) : ModelPeer(model) { SetStrictLine(false); }

    // The base handles the host's bytes first. The time of this write is then noted, so the next
    // reply is stored as following it, with its delay counted from here.
    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override
    {
        ModelPeer::OnHostBytes(data, n, nowMs);
        m_lastWrite = nowMs;
        m_wroteSinceReply = true;
    }
    // Each chunk the model hands out is recorded as it leaves. A take of zero bytes records
    // nothing.
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override
    {
        std::size_t const n = ModelPeer::TakeOutput(buf, max);
        if (n > 0)
            Record(buf, n);
        return n;
    }

    // The replies in the input format.
    ByteVec Input() const
    {
        // Only the device's side goes out: each reply's encoding, in the order the replies were
        // recorded. The host's bytes never appear; only their effect on afterWrite and delay
        // remains.
        ByteVec out;
        for (const auto& r : m_replies) {
            ByteVec const e = fuzzline::EncodeReply(r.bytes, r.afterWrite, r.delayMs);
            out.insert(out.end(), e.begin(), e.end());
        }
        return out;
    }

private:
    // Output that comes at the same tick as the previous reply, with no host write between them,
    // extends that reply. Example: "C" then "C" at tick 130 with no write between gives one 2-byte
    // reply. Otherwise a new reply starts. Host writes at 100, device answers at 130: afterWrite
    // is true and the delay is 30. The device speaks again at 150: afterWrite is false and the
    // delay is 20.
    void Record(const std::uint8_t* buf, std::size_t n)
    {
        std::uint64_t const now = plat::GetTickCount64();
        if (!m_wroteSinceReply && !m_replies.empty() && now == m_lastReply) {
            m_replies.back().bytes.insert(m_replies.back().bytes.end(), buf, buf + n);
            return;
        }
        fuzzline::Reply r;
        r.bytes.assign(buf, buf + n);
        r.afterWrite = m_wroteSinceReply;
        // The first reply, if no host write came before it, measures its delay from 0, because
        // both timestamps start at zero.
        r.delayMs = static_cast<std::uint32_t>(now - (m_wroteSinceReply ? m_lastWrite : m_lastReply));
        m_replies.push_back(std::move(r));
        m_lastReply = now;
        m_wroteSinceReply = false;
    }

    std::vector<fuzzline::Reply> m_replies;
    std::uint64_t m_lastWrite = 0, m_lastReply = 0;
    bool m_wroteSinceReply = false;
};

// One recorded exchange: the device on a line under a virtual clock.
struct Recording {
    // Members are built in declaration order. The clock and its scope come first. The model is
    // then moved in before peer takes a reference to it, and peer exists before line binds to it.
    // Destruction runs in reverse, so the line goes before the peer and the model.
    explicit Recording(std::unique_ptr<sim::DeviceModel> m) : model(std::move(m)), peer(*model), line(peer) {}
    plat::VirtualClock clock{0};
    plat::ScopedClock scopedClock{clock};
    std::unique_ptr<sim::DeviceModel> model;
    RecordingPeer peer;
    plat::VirtualLine line;
};

// Output root, set once by main before any seed is saved.
fs::path g_out;

// Writes the target's selector bytes first and the recorded replies after them. This matches how
// each target takes leading bytes and hands the rest to the line. An existing file of the same
// name is replaced.
void Save(const std::string& target, const std::string& name, const ByteVec& prefix, const ByteVec& input)
{
    fs::create_directories(g_out / target);
    std::ofstream f(g_out / target / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}
// Text seeds have no selector prefix; the text is the whole file.
void SaveText(const std::string& target, const std::string& name, const std::string& text)
{
    Save(target, name, {}, ByteVec(text.begin(), text.end()));
}

std::unique_ptr<sim::Instrument> Instrument(sim::InstrumentKind kind, sim::InstrumentOptions options = {})
{
    return std::make_unique<sim::Instrument>(kind, options);
}

// Rewritten on every call with `size` copies of 'i'; a size of 0 gives an empty file.
std::string ImageFile(std::size_t size)
{
    fs::path const p = fuzzline::ScratchDir() / ("seed" + std::to_string(size) + ".bin");
    std::ofstream(p, std::ios::binary) << std::string(size, 'i');
    return p.string();
}

// A dialog command against a device; the device's part of it.
ByteVec DialogExchange(std::unique_ptr<sim::DeviceModel> model, int kind, int button, const std::string& path)
{
    Recording rec(std::move(model));
    fuzzline::FuzzDialog ui(rec.line.Path(), kind);
    if (button == IDC_EDIT_SERIALNUMBER)
        ui.Press(button);
    else
        ui.Run(button, path);
    return rec.peer.Input();
}

void SernumSeeds()
{
    using K = sim::InstrumentKind;
    // Every serial-number seed uses a KELDA517 and an empty path; only the options differ.
    auto make = [](const char* name, sim::InstrumentOptions o) {
        Save("sernum", name, {}, DialogExchange(Instrument(K::KELDA517, o), KIND_KELDA517, IDC_EDIT_SERIALNUMBER, ""));
    };
    sim::InstrumentOptions o;
    o.serial = "51734";
    make("five-digits", o);
    // serialShort is added on top of the serial set above.
    o.serialShort = true;
    make("four-digits", o);
    // Resets the options so the letters seed carries neither the serial nor serialShort.
    o = {};
    o.serialLetters = true;
    make("letters", o);
}

void ReadoutSeeds()
{
    using K = sim::InstrumentKind;
    std::string const path = (fuzzline::ScratchDir() / "out.bin").string();
    struct S {
        const char* name;
        // Indexes fuzz_readout's table: 1 is KELDA518 EEPROM, 2 is OSK742 EEPROM, 3 is KELDA518
        // calibration, 4 is OSK742 protocol. Index 0 gets no seed here.
        std::uint8_t command; // index into the target's command table
        K model;
        int kind;
        int button;
        sim::InstrumentOptions o;
    };
    sim::InstrumentOptions shortEeprom;
    shortEeprom.eepromCount = 3000;
    sim::InstrumentOptions shortReport;
    shortReport.calibration = ByteVec{'C', 'a', 'l', '\r', '\n', '1', '.', '0', '\r', '\n'};
    const S seeds[] = {
        {"eeprom-kelda518", 1, K::KELDA518, KIND_KELDA518, IDC_READ_EEPROM, {}},
        {"eeprom-osk742-short", 2, K::OSK742, KIND_OSK742, IDC_READ_EEPROM, shortEeprom},
        {"calibration-kelda518", 3, K::KELDA518, KIND_KELDA518, IDC_CALIBRATION, shortReport},
        {"protocol-osk742", 4, K::OSK742, KIND_OSK742, IDC_MEAS_PROTOCOL, {}},
    };
    // The command byte is the one-byte prefix that fuzz_readout reads as data[0] before the line.
    for (const S& s : seeds)
        Save("readout", s.name, {s.command}, DialogExchange(Instrument(s.model, s.o), s.kind, s.button, path));
}

void UploadSeeds()
{
    using K = sim::InstrumentKind;
    struct S {
        const char* name;
        // These two bytes become the target's data[0] and data[1]. In the table, 0, 1, 4 and 5 are
        // Boot ROM uploads for KELDA517, KELDA518, OSK742 and OSK740; 6 and 7 are EEPROM uploads.
        std::uint8_t command, size; // the target's command index and size step
        K model;
        int kind;
        int button;
        sim::InstrumentOptions o;
    };
    sim::InstrumentOptions checksum;
    checksum.checksum = true;
    sim::InstrumentOptions noEotAck;
    noEotAck.noEotAck = true;
    sim::InstrumentOptions cancel;
    cancel.cancelBlock = 2;
    const S seeds[] = {
        {"bootrom-kelda517", 0, 3, K::KELDA517, KIND_KELDA517, IDC_UPDATE_BOOTROM, {}},
        {"bootrom-kelda518-checksum", 1, 5, K::KELDA518, KIND_KELDA518, IDC_UPDATE_BOOTROM, checksum},
        {"bootrom-osk742", 4, 2, K::OSK742, KIND_OSK742, IDC_UPDATE_BOOTROM, {}},
        {"bootrom-osk740-no-eot-ack", 5, 1, K::OSK740, KIND_OSK740, IDC_UPDATE_BOOTROM, noEotAck},
        {"eeprom-kelda518", 6, 0, K::KELDA518, KIND_KELDA518, IDC_UPDATE_EEPROM, {}},
        {"eeprom-osk742-cancel", 7, 0, K::OSK742, KIND_OSK742, IDC_UPDATE_EEPROM, cancel},
    };
    for (const S& s : seeds) {
        // Same rule as fuzz_upload. Size step 3 gives 1152 bytes (3 × 384), 5 gives 1920, 2 gives
        // 768 and 1 gives 384. EEPROM uploads are always 8192, whatever the step byte.
        std::size_t const size = s.button == IDC_UPDATE_EEPROM ? 8192 : (s.size % 8) * 384u;
        Save("upload", s.name, {s.command, s.size},
             DialogExchange(Instrument(s.model, s.o), s.kind, s.button, ImageFile(size)));
    }
}

// The sender on its own, against an instrument told to take an EEPROM image.
void XmodemSeeds()
{
    using K = sim::InstrumentKind;
    struct S {
        const char* name;
        K model;
        sim::InstrumentOptions o;
    };
    sim::InstrumentOptions checksum;
    checksum.checksum = true;
    sim::InstrumentOptions nak;
    nak.nakBlock = 1;
    const S seeds[] = {{"kelda517", K::KELDA517, {}}, {"kelda518-checksum", K::KELDA518, checksum},
                       {"osk742-nak", K::OSK742, nak}};
    for (const S& s : seeds) {
        Recording rec(Instrument(s.model, s.o));
        CSerialPort port;
        port.OpenPort(rec.line.Path());
        port.ConfigureTimeouts(0, 100, 0, 0, 0);
        auto const& profile = sim::ProfileOf(s.model);
        // Reads until two consecutive 'C' bytes arrive, or until a read doesn't return exactly one
        // byte within 200 ms. Input "xCC" stops after its third byte.
        port.WriteByte(profile.eepromWriteCommand);
        // As the EEPROM worker does: the instrument's "CC" first.
        for (std::uint8_t b = 0, last = 0; port.ReadByteTimeout(200, &b) == 1 && !(b == 'C' && last == 'C'); last = b) {
        }
        // The same modulo as fuzz_xmodem, so the stored length reproduces this run. An 8192-byte
        // EEPROM gives 3992, saved as 0x98, 0x0F.
        int const length = static_cast<int>(profile.eepromSize) % 4200;
        std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
        // Empty reports. The third prefix byte carries the same KELDA517 flag that the target
        // reads from data[2].
        tarvel::XmodemSender sender(port, {}, s.model == K::KELDA517);
        sender.Send(image.data(), length);
        port.ClosePort();
        Save("xmodem", s.name,
             {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
              static_cast<std::uint8_t>(s.model == K::KELDA517)},
             rec.peer.Input());
    }
}

// The sender on its own, against the decoder board taking its first batch.
void YmodemSeeds()
{
    struct S {
        const char* name;
        std::uint32_t length;
        sim::DecoderBoardOptions o;
    };
    // crc stays at the defaults. nak sets nakStart and feeds the "checksum-200" seed.
    sim::DecoderBoardOptions crc, streaming, nak;
    streaming.streaming = true;
    nak.nakStart = true;
    const S seeds[] = {{"crc-3000", 3000, crc}, {"streaming-1025", 1025, streaming}, {"checksum-200", 200, nak}};
    // Iterated by value so that clearing log changes a copy, not the const table.
    for (S s : seeds) {
        s.o.log = nullptr;
        Recording rec(std::make_unique<sim::DecoderBoard>(s.o));
        CSerialPort port;
        port.OpenPort(rec.line.Path());
        port.ConfigureTimeouts(0, 100, 0, 0, 0);
        port.WriteByte('1');
        std::uint8_t const ignoreNak = 0;
        tarvel::YmodemSender sender(port, ignoreNak);
        std::vector<std::uint8_t> data(s.length);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 13);
        fuzzline::MemoryStream stream(data);
        sender.YmodemSendBatch("C:\\Images\\TLV_ROOTFS.BIN", s.length, stream);
        port.ClosePort();
        // Length low byte, high byte, then ignoreNak 0. For example, 3000 is saved as 0xB8, 0x0B
        // and survives the target's modulo 5000 unchanged.
        Save("ymodem", s.name, {static_cast<std::uint8_t>(s.length), static_cast<std::uint8_t>(s.length >> 8), 0},
             rec.peer.Input());
    }
}

void DecoderSeeds()
{
    fs::path const image = fuzzline::ScratchDir() / "tlv_vmlinux.bin";
    // A 1500-byte image of 'k', shared by every decoder seed.
    std::ofstream(image, std::ios::binary) << std::string(1500, 'k');
    struct S {
        const char* name;
        sim::DecoderBoardOptions o;
    };
    sim::DecoderBoardOptions streaming, trailing;
    streaming.streaming = true;
    trailing.menuTrailingBlank = true;
    const S seeds[] = {{"crc", {}}, {"streaming", streaming}, {"menu-trailing-blank", trailing}};
    for (S s : seeds) {
        s.o.log = nullptr;
        Save("decoder", s.name, {},
             DialogExchange(std::make_unique<sim::DecoderBoard>(s.o), KIND_MPEG4DECODER, IDC_UPDATE_LINUX,
                            image.string()));
    }
}

void TextSeeds()
{
    // Joins arguments with a NUL between them and none after the last, so {"ports"} yields just
    // "ports".
    auto args = [](std::initializer_list<const char*> list) {
        std::string s;
        for (const char* a : list) {
            if (!s.empty())
                s.push_back('\0');
            s += a;
        }
        return s;
    };
    SaveText("cli_options", "ports", args({"ports"}));
    SaveText("cli_options", "firmware", args({"--port", "/dev/ttyUSB0", "update-firmware", "firmware.bin"}));
    SaveText("cli_options", "eeprom", args({"--port-index", "1", "--device", "OSK742", "read-eeprom", "backup.bin"}));
    SaveText("cli_options", "serial", args({"--port=/dev/ttyUSB0", "--device=KELDA518", "serial-number", "51734"}));
    SaveText("cli_options", "linux", args({"--yes", "--quiet", "update-linux", "--", "tlv_vmlinux.bin"}));
    SaveText("cli_options", "sim", args({"--sim", "OSK742", "--sim-arg=--eeprom=x.bin", "calibration", "r.txt"}));

    std::string const udev = "S:serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                             "E:ID_MODEL=FT232R_USB_UART\nE:ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC\n"
                             "E:ID_VENDOR=FTDI\nE:ID_SERIAL_SHORT=A50285BI\n";
    // The 0xFF that fuzz_ports_linux splits on. Both seeds have six separators, giving the
    // target's seven parts: udev entry, product, maker, UART type, registration, and two port
    // names.
    std::string const sep = "\xff";
    SaveText("ports_linux", "ftdi", udev + sep + "FT232R USB UART\n" + sep + "FTDI\n" + sep + "4\n" + sep +
                                        "path=/dev/pts/3\nfriendly=Simulated KELDA517 (pts/3)\n"
                                        "description=Simulated KELDA517\npid=1\nsince=1700000000\n" +
                                        sep + "ttyS2" + sep + "ttyS10");
    SaveText("ports_linux", "no-udev", sep + sep + sep + "0\n" + sep + sep + "ttyUSB0" + sep + "ttyACM0");

    // Windows discovery: mode, count, then per interface flags and texts
    // (length byte, high bit byte, bytes), then PORTNAME and FRIENDLYNAME.
    auto text = [](const std::string& s) {
        // Low length byte, then a byte whose low bit adds 256. A 300-byte text becomes 0x2C, 0x01,
        // which the target reads as 44 + 256.
        std::string out;
        out.push_back(static_cast<char>(s.size() & 0xFF));
        out.push_back(static_cast<char>(s.size() >> 8));
        return out + s;
    };
    // Mode 0x0B: major version 5, NT platform, the property function present, and bit 8 set for
    // the enumeration's second argument. Count 2.
    std::string setupApi = std::string("\x0b\x02", 2);
    // Flags 0, so each of the seven texts is read: path, friendly name, description, location,
    // bus, device and instance.
    setupApi += '\x00' + text("\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}") +
                text("Communications Port (COM1)") + text("Communications Port") + text("") + text("ACPI") +
                text("*PNP0501") + text("1");
    setupApi += '\x00' + text("\\\\?\\FTDIBUS#VID_0403+PID_6001#0000") + text("USB Serial Port (COM5)") +
                text("USB Serial Port") + text("USB Serial Converter") + text("USBPORTS") + text("FTDI") +
                text("0000");
    // The raw PORTNAME and FRIENDLYNAME values, served for every registry instance.
    setupApi += text("COM5") + text("USB Serial Port (COM5)");
    SaveText("ports_windows", "setupapi", setupApi);
    // Mode 0x02: major version 4 on an NT platform, bit 8 clear; count 1.
    std::string registry = std::string("\x02\x01", 2);
    registry += '\x60' + text("\\\\.\\COM1") + text("x") + text("x") + text("x") + text("ROOT") +
                text("*PNP0501") + text("0000");
    registry += text("COM1") + text("Communications Port (COM1)"); // stored without a terminator
    SaveText("ports_windows", "registry", registry);
}

} // namespace

// Takes exactly one argument, the output directory. Any other count prints usage and returns 2.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tarvel-fuzz-seeds DIR\n";
        return 2;
    }
    g_out = argv[1];
    SernumSeeds();
    ReadoutSeeds();
    UploadSeeds();
    XmodemSeeds();
    YmodemSeeds();
    DecoderSeeds();
    TextSeeds();
    // Lists every regular file under the output with its byte count, including files left from
    // earlier runs.
    for (const auto& e : fs::recursive_directory_iterator(g_out))
        if (e.is_regular_file())
            std::cout << e.path().string() << " " << e.file_size() << "\n";
    return 0;
}
