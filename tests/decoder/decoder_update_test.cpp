// The decoder Linux update end to end: the main dialog on the script desktop,
// tarvel-sim's decoder board on a pseudo-terminal, real termios, real time.
#ifndef _WIN32
#include "decoder/bootloader_image.h"
#include "support/dialog_harness.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::DialogHarness;
using testsupport::SimProcess;

namespace {

const char* const PREPARATION =
    "Connect the <Serial Downloader Box> to the MPEG-4-Decoder\r\nand supply the decoder!";
const char* const SUCCESS = "Downloading successful!\r\nRemove the <Serial Downloader Box> from the board\r\n"
                            "and restart the MPEG-4-Decoder to apply the update!";
const char* const FILTER = "BIN Files(.bin)|*.bin|All Files(.*)|*.*|";
const int LINUX_BUSY_SET[] = {IDC_COMPORT,    IDC_COMPORT_LABEL,   IDC_DEVICE_LABEL, IDC_DEVICE,
                              IDC_ABOUT,      IDC_EXIT,            IDC_UPDATE_LINUX, IDC_UPDATE_FIRMWARE};

using Bytes = std::vector<std::uint8_t>;

// The worker's first log lines: a build with the stand-in download program
// says what it is before sending it.
std::string StartLog()
{
    std::string log = "Downloading the serial_downloader program...\r\n";
    if (BootLoaderIsStandIn())
        log += "The serial download program built into this tool is a stand-in for simulated boards: a real "
               "board cannot run it.\r\n";
    return log;
}

Bytes Image(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

void WriteFile(const fs::path& path, const Bytes& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The board's record: key=value lines.
// The board writes its info file (whole, by a rename) once it has taken the
// batch's closing block, which a streaming sender does not wait to hear of:
// allow it a moment.
std::map<std::string, std::string> ReadInfo(const fs::path& path)
{
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<std::string, std::string> info;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto const eq = line.find('=');
        if (eq != std::string::npos)
            info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The decoder board on a pseudo-terminal and the dialog, on the board's port,
// showing the decoder model's buttons.
struct Session {
    testsupport::TempDir dir{"tarvel-decoder-"};
    fs::path received = dir.Path() / "received.bin";
    SimProcess sim;
    DialogHarness h;

    explicit Session(std::vector<std::string> boardOptions)
        : sim(Args(boardOptions, received)), h({testsupport::Port(sim.Path(), "Simulated MPEG4DECODER")})
    {
        // Not registered, yet a simulated board: no question before the download program.
        h.dlg.m_isSimulatedPort = [path = sim.Path()](const std::string& p) { return p == path; };
        h.dlg.DeviceKind = KIND_MPEG4DECODER;
        h.dlg.ShowDeviceButtons(KIND_MPEG4DECODER);
    }

    static std::vector<std::string> Args(std::vector<std::string> extra, const fs::path& out)
    {
        std::vector<std::string> args{"--model", "MPEG4DECODER", "--no-register", "--image-out", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    bool Idle() const
    {
        for (int id : LINUX_BUSY_SET)
            if (!h.desk.Enabled(id))
                return false;
        return !h.desk.Visible(IDC_PROGRESS) && !h.desk.Visible(IDC_PERCENT) && !h.desk.Visible(IDC_STATUS);
    }
    std::vector<bool> EnabledStates() const
    {
        std::vector<bool> states;
        for (int id : LINUX_BUSY_SET)
            states.push_back(h.desk.Enabled(id));
        return states;
    }
    bool Busy() const
    {
        for (int id : LINUX_BUSY_SET)
            if (h.desk.Enabled(id))
                return false;
        return h.desk.Visible(IDC_PROGRESS) && h.desk.Visible(IDC_PERCENT) && h.desk.Visible(IDC_STATUS);
    }
    // Waits for the worker's last report.
    bool WaitUntilIdle(std::chrono::seconds limit) { return h.desk.PumpUntil([&] { return Idle(); }, limit); }
};

struct Variant {
    const char* name;
    int button;
    const char* file;
    const char* address;
    bool streaming;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class DecoderDownload : public ::testing::TestWithParam<Variant> {};

} // namespace

TEST_P(DecoderDownload, BoardGetsTheProgramTheMenuAnswersAndTheImage)
{
    Variant const v = GetParam();
    Session s(v.streaming ? std::vector<std::string>{"--streaming"} : std::vector<std::string>{});
    ASSERT_FALSE(s.sim.Path().empty()) << "tarvel-sim did not start";
    auto& desk = s.h.desk;

    fs::path const image = s.dir.Path() / "Linux Images" / v.file;
    Bytes const data = Image(v.streaming ? 3000 : 20000, static_cast<unsigned>(v.button));
    WriteFile(image, data);

    std::string const name = v.file;
    std::string logAtEnd;
    desk.ExpectBox(PREPARATION);
    desk.ExpectFile(image.string());
    desk.ExpectBox(SUCCESS, [&] { logAtEnd = desk.Text(IDC_LOG); });
    ASSERT_TRUE(desk.Click(v.button));
    EXPECT_TRUE(s.Busy());
    ASSERT_TRUE(s.WaitUntilIdle(std::chrono::seconds(90)));

    EXPECT_EQ(logAtEnd, StartLog() +
                        "Serial Downloader is running...\r\n"
                        "Downloading of file <" + name + "> ...\r\n"
                        "Downloading of file <" + name + "> finished! \r\n");
    EXPECT_EQ(desk.Text(IDC_LOG), "");
    EXPECT_EQ(s.h.dlg.m_logText, "");
    EXPECT_TRUE(desk.Problems().empty()) << ::testing::PrintToString(desk.Problems());
    ASSERT_EQ(desk.Boxes().size(), 2u);
    EXPECT_EQ(desk.Boxes()[0].caption, "IMPORTANT PREPARATIONS");
    EXPECT_EQ(desk.Boxes()[1].caption, "ZEB_UPDATE");
    EXPECT_EQ(desk.Boxes()[1].ownerTemplate, IDD_TARVEL_DIALOG);
    ASSERT_EQ(desk.FileDialogs().size(), 1u);
    const auto& fileDialog = desk.FileDialogs()[0];
    EXPECT_EQ(fileDialog.initialFile, name);
    EXPECT_EQ(fileDialog.filter, FILTER);
    EXPECT_EQ(fileDialog.defExt, "");
    EXPECT_EQ(fileDialog.flags, OFN_HIDEREADONLY);
    // The port stays open at the board's speed.
    EXPECT_TRUE(s.h.dlg.m_port.m_bReady);
    EXPECT_EQ(s.h.dlg.m_port.m_dcb.BaudRate, 115200u);

    // The board's side: written once the image batch has ended.
    auto info = ReadInfo(s.received.string() + ".info");
    EXPECT_EQ(info["bootloader"], "accepted");
    EXPECT_EQ(info["menu_answers"], std::string("5\\r\\n") + v.address + "\\r\\n\\r\\n");
    EXPECT_EQ(info["name"], Lower(image.string()));
    EXPECT_EQ(info["size"], std::to_string(data.size()));
    EXPECT_TRUE(ReadFile(s.received) == data) << "the board's image differs from the file";
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecoderDownload,
    ::testing::Values(Variant{"KernelC", IDC_UPDATE_LINUX, "tlv_vmlinux.bin", "0xf0800000", false},
                      Variant{"RootFsC", IDC_UPDATE_FIRMWARE, "tlv_rootfs.bin", "0xf0a00000", false},
                      Variant{"KernelG", IDC_UPDATE_LINUX, "tlv_vmlinux.bin", "0xf0800000", true},
                      Variant{"RootFsG", IDC_UPDATE_FIRMWARE, "tlv_rootfs.bin", "0xf0a00000", true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct Failure {
    const char* name;
    std::vector<std::string> boardOptions;
    const char* box;
    const char* lastLogLine; // the log's last line while the box is open; nullptr: StartLog()
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class DecoderDownloadFailure : public ::testing::TestWithParam<Failure> {};

} // namespace

// Every failure shows a box before the log is cleared, and the dialog comes
// back with the log empty and the controls enabled.
TEST_P(DecoderDownloadFailure, ShowsABoxThenReturnsToIdle)
{
    Failure const f = GetParam();
    Session s(f.boardOptions);
    ASSERT_FALSE(s.sim.Path().empty()) << "tarvel-sim did not start";
    auto& desk = s.h.desk;
    fs::path const image = s.dir.Path() / "tlv_rootfs.bin";
    WriteFile(image, Image(5000, 1));

    std::string logAtBox;
    desk.ExpectBox(PREPARATION);
    desk.ExpectFile(image.string());
    desk.ExpectBox(f.box, [&] { logAtBox = desk.Text(IDC_LOG); });
    ASSERT_TRUE(desk.Click(IDC_UPDATE_FIRMWARE));
    ASSERT_TRUE(s.WaitUntilIdle(std::chrono::seconds(90)));

    EXPECT_TRUE(desk.Problems().empty()) << ::testing::PrintToString(desk.Problems());
    std::string const last = f.lastLogLine ? f.lastLogLine : StartLog();
    ASSERT_GE(logAtBox.size(), last.size());
    EXPECT_EQ(logAtBox.substr(logAtBox.size() - last.size()), last) << logAtBox;
    EXPECT_EQ(desk.Text(IDC_LOG), "");
    EXPECT_FALSE(fs::exists(s.received.string() + ".info")) << "the board got a whole image";
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, DecoderDownloadFailure,
    ::testing::Values(
        Failure{"NeverStarts", {"--never-start"}, "Communication Error!", nullptr},
        Failure{"NoMenu", {"--no-menu"}, "Serial Downloader failed!", "Serial Downloader failed!\r\n"},
        Failure{"MenuLineWithTrailingBlank", {"--menu-trailing-blank"}, "Serial Downloader failed!",
                "Serial Downloader failed!\r\n"},
        Failure{"NakStartOnly", {"--nak-start"}, "Communication Error!",
                "Downloading of file <tlv_rootfs.bin> failed!\r\n"},
        Failure{"ImageBatchCancelled", {"--cancel"}, "Communication Error!",
                "Downloading of file <tlv_rootfs.bin> failed!\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What happens before a worker starts: the port is reopened at 115200 and
// '1' sent; a wrong, missing or oversized file ends with a box and nothing
// else sent; the controls were never disabled.
TEST(DecoderDownloadStart, EndsBeforeTheWorkerOnAFileItCannotUse)
{
    Session s({});
    ASSERT_FALSE(s.sim.Path().empty()) << "tarvel-sim did not start";
    auto& desk = s.h.desk;
    fs::path const capitals = s.dir.Path() / "TLV_VMLINUX.BIN";
    WriteFile(capitals, Image(100, 2));
    fs::path const huge = s.dir.Path() / "huge" / "tlv_vmlinux.bin";
    fs::create_directories(huge.parent_path());
    std::ofstream(huge).close();
    std::error_code ec;
    fs::resize_file(huge, 0x100000000ull, ec); // sparse: no disk space used
    bool const sparse = !ec;

    struct Case {
        const char* what;
        std::string path; // empty: the file dialog is cancelled
        std::string box;  // empty: none
    };
    std::vector<Case> cases = {
        {"file dialog cancelled", "", ""},
        {"name in capitals", capitals.string(), "Wrong programming file!\r\nFile name must be <tlv_vmlinux.bin> !"},
        {"file missing", (s.dir.Path() / "gone" / "tlv_vmlinux.bin").string(), "Can't open File <tlv_vmlinux.bin> !"},
    };
    if (sparse)
        cases.push_back({"4 GiB", huge.string(),
                         "File <tlv_vmlinux.bin> is too large!\r\nImages of 4 GiB or more cannot be downloaded."});
    auto const enabledBefore = s.EnabledStates();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desk.ExpectBox(PREPARATION);
        if (c.path.empty())
            desk.ExpectFileCancel();
        else
            desk.ExpectFile(c.path);
        if (!c.box.empty())
            desk.ExpectBox(c.box);
        ASSERT_TRUE(desk.Click(IDC_UPDATE_LINUX));
        desk.Pump();
        EXPECT_EQ(s.EnabledStates(), enabledBefore);
        EXPECT_FALSE(desk.Visible(IDC_PROGRESS));
        EXPECT_FALSE(s.h.dlg.WorkerRunning());
        EXPECT_TRUE(s.h.dlg.m_port.m_bReady);
        EXPECT_EQ(s.h.dlg.m_port.m_dcb.BaudRate, 115200u);
    }
    EXPECT_TRUE(desk.Problems().empty()) << ::testing::PrintToString(desk.Problems());
    // The board heard each '1' and nothing else: no batch was ever sent.
    std::string const events = s.sim.Stop();
    EXPECT_NE(events.find("asked for the download program"), std::string::npos) << events;
    EXPECT_EQ(events.find("boot loader"), std::string::npos) << events;
}

// The stand-in download program goes to a port that is not a simulated
// device only after a Yes; a No ends the command before the board hears a byte.
TEST(DecoderDownloadStart, AsksBeforeTheStandInGoesToAPortThatIsNotSimulated)
{
    if (!BootLoaderIsStandIn())
        GTEST_SKIP() << "a real download program is built in";
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        Session s({});
        ASSERT_FALSE(s.sim.Path().empty()) << "tarvel-sim did not start";
        s.h.dlg.m_isSimulatedPort = [](const std::string&) { return false; }; // as a real adapter
        auto& desk = s.h.desk;
        desk.ExpectBox("", answer);
        if (answer == IDYES) {
            desk.ExpectBox(PREPARATION);
            desk.ExpectFileCancel();
        }
        ASSERT_TRUE(desk.Click(IDC_UPDATE_LINUX));
        desk.Pump();
        EXPECT_TRUE(desk.Problems().empty()) << ::testing::PrintToString(desk.Problems());
        ASSERT_FALSE(desk.Boxes().empty());
        const auto& question = desk.Boxes()[0];
        EXPECT_EQ(question.caption, STAND_IN_CAPTION);
        EXPECT_EQ(question.type, MB_YESNO | MB_ICONEXCLAMATION);
        EXPECT_NE(question.text.find("Send it to Simulated MPEG4DECODER anyway?"), std::string::npos) << question.text;
        std::string const events = s.sim.Stop();
        EXPECT_EQ(events.find("asked for the download program") != std::string::npos, answer == IDYES) << events;
    }
}

#endif // _WIN32
