// tarvel-cli as a process against tarvel-sim on pseudo-terminals: every
// command with its output and exit status, the refusals, the files it leaves,
// the terminal behaviour and Ctrl-C. The port discovery sees empty fake trees
// (no real serial port is ever opened) and a private simulator registry.
#include "cli_fixture.h"
#include "decoder/bootloader_image.h"

#include <atomic>
#include <regex>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace clitest;

// ---------------------------------------------------------------- uploads

struct Upload {
    const char* name;
    const char* model;
    const char* command;
    std::size_t size;
    const char* keep; // the simulator's option that keeps what it received
};

void PrintTo(const Upload& c, std::ostream* os) { *os << c.name; }

class Uploads : public CliTest, public ::testing::WithParamInterface<Upload> {};

TEST_P(Uploads, SendTheImageAndEndWithUpdateSuccessful)
{
    const Upload& u = GetParam();
    Bytes const image = Pattern(u.size, 1);
    Write("image.bin", image);
    Result r = RunCli({"--sim", u.model, std::string("--sim-arg=--") + u.keep + "=" + P("received"), u.command,
                       P("image.bin")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Loading File: image.bin\nSending Data...\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Ready:\nUPDATE OK\nZEB_UPDATE: Update successful!\n")) << r.out;
    EXPECT_EQ(Read("received"), image);
    // Standard error is not a terminal: a plain line whenever a new tenth is
    // reached (each of them when there are ten blocks or more).
    std::regex const line("image: +([0-9]+) %  [0-9]+ / " + std::to_string(u.size) + " bytes");
    std::vector<int> tenths;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it)
        tenths.push_back(std::stoi((*it)[1]) / 10);
    ASSERT_FALSE(tenths.empty()) << r.err;
    EXPECT_EQ(tenths.front(), 0);
    EXPECT_EQ(tenths.back(), 10);
    EXPECT_TRUE(std::adjacent_find(tenths.begin(), tenths.end(), std::greater_equal<>()) == tenths.end()) << r.err;
    if (u.size >= 10 * 1024) {
        EXPECT_EQ(tenths.size(), 11u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, Uploads,
                         ::testing::Values(Upload{"FirmwareKELDA517", "KELDA517", "update-firmware", 65536, "firmware-out"},
                                           Upload{"BootromKELDA518", "KELDA518", "update-bootrom", 16384, "bootrom-out"},
                                           Upload{"EepromOSK742", "OSK742", "update-eeprom", 8192, "eeprom-out"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- read-outs

struct ReadOut {
    const char* name;
    const char* model;
    const char* command;
    const char* target;    // as given on the command line
    const char* written;   // the file it becomes
    const char* source;    // the simulator's option for the content
    std::size_t size;      // 0: a text report
    const char* box;
};

void PrintTo(const ReadOut& c, std::ostream* os) { *os << c.name; }

class ReadOuts : public CliTest, public ::testing::WithParamInterface<ReadOut> {};

TEST_P(ReadOuts, StoreExactlyWhatTheInstrumentSent)
{
    const ReadOut& c = GetParam();
    Bytes const content = c.size ? Pattern(c.size, 2) : Text("Cal line 1\r\nvalue\t12.5\r\n\r\nend\n");
    Write("content", content);
    Result r = RunCli({"--sim", c.model, std::string("--sim-arg=--") + c.source + "=" + P("content"), c.command,
                       P(c.target)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, std::string("Data stored in file: ") + c.written + "\nZEB_UPDATE: " + c.box + "\n"))
        << r.out;
    EXPECT_EQ(Read(c.written), content);
    EXPECT_EQ(Leftovers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ReadOuts,
    ::testing::Values(
        ReadOut{"EepromKELDA517", "KELDA517", "read-eeprom", "backup.bin", "backup.bin", "eeprom", 32768,
                "EEPROM Data received"},
        // A name without extension is written as given.
        ReadOut{"CalibrationKELDA518", "KELDA518", "calibration", "report", "report", "calibration", 0,
                "Cal Data received"},
        ReadOut{"MeasProtocolOSK742", "OSK742", "meas-protocol", "meas.txt", "meas.txt", "protocol", 0,
                "MeasProtocol received"}),
    [](const auto& info) { return std::string(info.param.name); });

// A read-out given as a descriptor the shell opened (/dev/fd/3, as for
// >(...)) reaches the file or the pipe behind it: the directory /dev/fd takes
// no files. A private directory that a killed run left is removed; one of a
// run that still goes on stays.
TEST_F(CliTest, AReadOutReachesADescriptorAndAKilledRunsLeftoversGo)
{
    Bytes const content = Pattern(8192, 3);
    Write("content", content);
    pid_t const gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    fs::create_directories(dir / (".tarvel-cli-" + std::to_string(gone) + "-7") / "ee.bin");
    fs::create_directories(dir / (".tarvel-cli-" + std::to_string(getpid()) + "-8"));

    std::string const run = std::string(CliProgram()) + " --quiet --sim OSK742 --sim-arg=--eeprom=" + P("content") +
                            " read-eeprom /dev/fd/3";
    EXPECT_EQ(std::system((run + " 3>" + P("file.bin") + " >/dev/null").c_str()), 0);
    EXPECT_EQ(Read("file.bin"), content);
    EXPECT_EQ(std::system(("(" + run + " 3>&1 >/dev/null) | cat >" + P("piped.bin")).c_str()), 0);
    EXPECT_EQ(Read("piped.bin"), content);

    EXPECT_EQ(Leftovers(), 1);
    EXPECT_TRUE(Exists(".tarvel-cli-" + std::to_string(getpid()) + "-8"));
}

// ---------------------------------------------------------------- serial number

TEST_F(CliTest, SerialNumberIsReadAndSet)
{
    Result read = RunCli({"--sim", "KELDA518", "--sim-arg=--serial=12345", "serial-number"});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_TRUE(Has(read.out, "\nDevice: KELDA518\nSerial number: 12345\n")) << read.out;

    Result set = RunCli({"--sim", "KELDA517", "--sim-arg=--serial-out=" + P("serial"), "serial-number", "54321"});
    EXPECT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_TRUE(Has(set.out, "Serial number: 10000\nSerial number sent: 54321\n")) << set.out;
    EXPECT_EQ(Read("serial"), Text("54321"));
}

// ---------------------------------------------------------------- decoder board

struct Download {
    const char* command;
    const char* file;
    const char* address;
};

void PrintTo(const Download& c, std::ostream* os) { *os << c.command; }

class Downloads : public CliTest, public ::testing::WithParamInterface<Download> {};

TEST_P(Downloads, SendTheImageThroughTheDownloadProgram)
{
    const Download& d = GetParam();
    Bytes const image = Pattern(70000, 3);
    Write(d.file, image);
    Result r = RunCli({"--sim", "MPEG4DECODER", "--sim-arg=--image-out=" + P("received"), d.command, P(d.file)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Standard input is not a terminal: the prompt goes on at once.
    EXPECT_TRUE(Has(r.out, "IMPORTANT PREPARATIONS: Connect the <Serial Downloader Box> to the MPEG-4-Decoder\n"
                           "and supply the decoder!\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "ZEB_UPDATE: Downloading successful!\nRemove the <Serial Downloader Box>")) << r.out;
    EXPECT_EQ(Read("received"), image);
    std::ifstream info(P("received.info"));
    std::string const infoText{std::istreambuf_iterator<char>(info), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(Has(infoText, std::string("address=") + d.address)) << infoText;
}

INSTANTIATE_TEST_SUITE_P(Commands, Downloads,
                         ::testing::Values(Download{"update-linux", "tlv_vmlinux.bin", "0xf0800000"},
                                           Download{"update-rootfs", "tlv_rootfs.bin", "0xf0a00000"}),
                         [](const auto& info) { return std::string(info.param.command).substr(7); });

// The built-in stand-in download program goes to a port that is not a
// simulated device (an unregistered simulator stands for a real board here)
// only with --yes.
TEST_F(CliTest, TheStandInReachesAPortThatIsNotSimulatedOnlyWithYes)
{
    if (!BootLoaderIsStandIn())
        GTEST_SKIP() << "a real download program is built in";
    Bytes const image = Pattern(3000, 4);
    Write("tlv_rootfs.bin", image);
    SimChild board({"--model", "MPEG4DECODER", "--no-register", "--image-out=" + P("received")});
    ASSERT_FALSE(board.Path().empty());
    Result no = RunCli({"--port", board.Path(), "update-rootfs", P("tlv_rootfs.bin")});
    EXPECT_EQ(no.status, 1) << no.out << no.err;
    EXPECT_TRUE(Has(no.out, "STAND-IN DOWNLOAD PROGRAM: This tool carries only a stand-in")) << no.out;
    EXPECT_TRUE(Has(no.out, "anyway?\nNo\n")) << no.out;
    EXPECT_FALSE(Has(no.out, "IMPORTANT PREPARATIONS")) << no.out;
    EXPECT_TRUE(Has(no.err, "only with --yes")) << no.err;

    Result yes = RunCli({"--yes", "--port", board.Path(), "update-rootfs", P("tlv_rootfs.bin")});
    EXPECT_EQ(yes.status, 0) << yes.out << yes.err;
    EXPECT_TRUE(Has(yes.out, "anyway?\nYes\n")) << yes.out;
    EXPECT_TRUE(Has(yes.out, "is a stand-in for simulated boards")) << yes.out;
    EXPECT_EQ(Read("received"), image);
}

// ---------------------------------------------------------------- ports

TEST_F(CliTest, PortsListsTheDiscoveredPortsAndAnIndexSelectsOne)
{
    SimChild sim({"--model", "KELDA517", "--serial", "23456"});
    ASSERT_FALSE(sim.Path().empty());
    Result ports = RunCli({"ports"});
    EXPECT_EQ(ports.status, 0) << ports.err;
    std::string const name = "Simulated KELDA517 (" + sim.Path().substr(5) + ")";
    std::regex const row("(^|\n)0 +" + std::regex_replace(name, std::regex(R"([()])"), R"(\$&)") + " +" +
                         sim.Path() + " +no +Simulated KELDA517\n");
    EXPECT_TRUE(std::regex_search(ports.out, row)) << ports.out;

    Result chosen = RunCli({"--port-index", "0", "serial-number"});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
    EXPECT_TRUE(Has(chosen.out, "Serial number: 23456\n")) << chosen.out;

    Result beyond = RunCli({"--port-index", "1", "serial-number"});
    EXPECT_EQ(beyond.status, 2);
    EXPECT_TRUE(Has(beyond.err, "there is no port 1: 1 port was found")) << beyond.err;
}

// Without a port option the command runs only on the one port found, and
// says which port and model it uses before it sends anything.
TEST_F(CliTest, WithoutAPortOptionOnlyTheOnePortFoundIsUsed)
{
    Write("fw.bin", Pattern(65536, 11));
    SimChild first({"--model", "KELDA517", "--firmware-out=" + P("received")});
    ASSERT_FALSE(first.Path().empty());
    Result one = RunCli({"update-firmware", P("fw.bin")});
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    std::string const title = "Port: " + first.Path() + " (Simulated KELDA517 (" + first.Path().substr(5) + "))\n";
    EXPECT_EQ(one.out.rfind(title + "Device: KELDA517\nLoading File: fw.bin\n", 0), 0u) << one.out;
    EXPECT_EQ(Read("received"), Read("fw.bin"));

    SimChild second({"--model", "KELDA518"});
    ASSERT_FALSE(second.Path().empty());
    Result two = RunCli({"update-firmware", P("fw.bin")});
    EXPECT_EQ(two.status, 2) << two.out << two.err;
    EXPECT_EQ(two.out, "");
    EXPECT_TRUE(Has(two.err, "2 ports were found; choose one with --port PATH or --port-index N:\n")) << two.err;
    EXPECT_TRUE(Has(two.err, first.Path()) && Has(two.err, second.Path())) << two.err;
}

// A path on the command line is exact: fw is sent even when fw.bin lies
// beside it, and a read-out named backup is written as backup.
TEST_F(CliTest, APathWithoutExtensionIsUsedAsGiven)
{
    Bytes const exact = Pattern(65536, 12);
    Write("fw", exact);
    Write("fw.bin", Pattern(65536, 13));
    Result sent = RunCli({"--sim", "KELDA517", "--sim-arg=--firmware-out=" + P("received"), "update-firmware", P("fw")});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(Read("received"), exact);

    Bytes const eeprom = Pattern(8192, 14);
    Write("content", eeprom);
    Result stored = RunCli({"--sim", "OSK742", "--sim-arg=--eeprom=" + P("content"), "read-eeprom", P("backup")});
    EXPECT_EQ(stored.status, 0) << stored.out << stored.err;
    EXPECT_EQ(Read("backup"), eeprom);
    EXPECT_FALSE(Exists("backup.bin"));
}

// ---------------------------------------------------------------- refusals

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "{dir}" stands for the test's directory
    int status;
    const char* out; // a part of standard output ("" for any)
    const char* err; // a part of standard error ("" for any)
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public CliTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, GiveAClearMessageAndTheirStatus)
{
    Write("fw.bin", Pattern(65536, 4));
    Write("short.bin", Pattern(65535, 4));
    Write("long.bin", Pattern(1048577, 5));
    Write("fw1.bin", Pattern(65537, 5));
    Write("ee8k.bin", Pattern(8192, 6));
    Write("kernel.bin", Pattern(1000, 7));
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        for (std::size_t at; (at = a.find("{dir}")) != std::string::npos;)
            a.replace(at, 5, dir.string());
        args.push_back(a);
    }
    Result r = RunCli(args);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, GetParam().out)) << r.out;
    std::string err = GetParam().err;
    for (std::size_t at; (at = err.find("{dir}")) != std::string::npos;)
        err.replace(at, 5, dir.string());
    EXPECT_TRUE(Has(r.err, err)) << r.err;
    if (GetParam().status == 2) {
        // One line (and the pointer to the help for a mistyped command line);
        // nothing reached a port.
        EXPECT_FALSE(Has(r.err, "Usage:")) << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        // Checked before anything is sent, each with its rule.
        Refusal{"MissingFile", {"--sim", "KELDA517", "update-firmware", "{dir}/none.bin"}, 2, "",
                "none.bin: No such file or directory"},
        Refusal{"ImageIsADirectory", {"--sim", "KELDA517", "update-firmware", "{dir}"}, 2, "", "is a directory"},
        Refusal{"ShortFirmware", {"--sim", "KELDA517", "update-firmware", "{dir}/short.bin"}, 2, "",
                "firmware images are 65,536 to 1,048,576 bytes; short.bin has 65,535"},
        Refusal{"LongFirmware", {"--sim", "KELDA517", "update-firmware", "{dir}/long.bin"}, 2, "",
                "firmware images are 65,536 to 1,048,576 bytes; long.bin has 1,048,577"},
        Refusal{"LongBootrom", {"--sim", "KELDA517", "update-bootrom", "{dir}/fw1.bin"}, 2, "",
                "boot ROM images are at most 65,536 bytes; fw1.bin has 65,537"},
        Refusal{"EepromOfAnotherModel", {"--sim", "KELDA517", "update-eeprom", "{dir}/ee8k.bin"}, 2, "",
                "KELDA517 EEPROM images are exactly 32,768 bytes; ee8k.bin has 8,192"},
        Refusal{"KernelUnderAnotherName", {"--sim", "MPEG4DECODER", "update-linux", "{dir}/kernel.bin"}, 2, "",
                "the board takes the kernel image only under the name tlv_vmlinux.bin; kernel.bin is another name"},
        Refusal{"RootFsUnderAnotherName", {"--device", "MPEG4DECODER", "update-firmware", "{dir}/kernel.bin"}, 2,
                "", "only under the name tlv_rootfs.bin"},
        Refusal{"SerialNumberBelowRange", {"--sim", "KELDA517", "serial-number", "9999"}, 2, "",
                "serial numbers are 10000 to 99999; 9999 is not one"},
        Refusal{"SerialNumberAboveRange", {"--sim", "KELDA517", "serial-number", "100000"}, 2, "",
                "100000 is not one"},
        Refusal{"OutputInAMissingDirectory", {"--sim", "KELDA517", "read-eeprom", "{dir}/none/ee.bin"}, 2, "",
                "cannot write {dir}/none/ee.bin: there is no directory {dir}/none"},
        Refusal{"OutputIsADirectory", {"--sim", "OSK742", "calibration", "{dir}/"}, 2, "",
                "is a directory; name the file to write"},
        // Checked on the line.
        Refusal{"NoAnswerToTheUpdate",
                {"--sim", "KELDA517", "--sim-arg=--no-answer=update", "update-bootrom", "{dir}/ee8k.bin"}, 1,
                "COM ERROR\nZEB_UPDATE: Communication Error\n", "no answer from a KELDA517 on /dev/"},
        Refusal{"MissingPort", {"--port", "{dir}/ttyNONE", "update-firmware", "{dir}/fw.bin"}, 1,
                "No such file or directory\nError: Can't open com port\n", ""},
        // The command line itself.
        Refusal{"NoPortAtAll", {"update-firmware", "{dir}/fw.bin"}, 2, "", "no serial port was found"},
        Refusal{"UnknownSimulatedModel", {"--sim", "KELDA999", "update-firmware", "{dir}/fw.bin"}, 2, "",
                "--sim: there is no simulated model 'KELDA999'"},
        Refusal{"UnknownDevice", {"--device", "KELDA999", "--sim", "KELDA517", "serial-number"}, 2, "",
                "unknown device model 'KELDA999'"},
        Refusal{"NoCommand", {"--quiet"}, 2, "", "no command given\ntry 'tarvel-cli --help'\n"},
        Refusal{"ModelWithoutEeprom", {"--sim", "OSK740", "read-eeprom", "{dir}/ee.bin"}, 2, "",
                "the OSK740 has no EEPROM"},
        Refusal{"UnknownCommand", {"flash", "x.bin"}, 2, "", "unknown command 'flash'"},
        Refusal{"MissingArgument", {"read-eeprom"}, 2, "", "read-eeprom needs a FILE"},
        Refusal{"ExtraArgument", {"ports", "now"}, 2, "", "unexpected argument 'now'"},
        Refusal{"UnknownOption", {"--fast", "ports"}, 2, "", "unknown option --fast"},
        Refusal{"BadIndex", {"--port-index", "first", "ports"}, 2, "", "is not a port number"},
        Refusal{"TwoPorts", {"--port", "/dev/null", "--sim", "KELDA517", "serial-number"}, 2, "", "give only one"},
        Refusal{"SimArgWithoutSim", {"--sim-arg=--silent", "serial-number"}, 2, "", "--sim-arg needs --sim"},
        Refusal{"DecoderCommandOfAnInstrument", {"--device", "KELDA517", "update-linux", "tlv_vmlinux.bin"}, 2, "",
                "update-linux is a command of the MPEG4DECODER"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, ABusyPortIsRefused)
{
    SimChild sim({"--model", "KELDA517", "--no-register"});
    ASSERT_FALSE(sim.Path().empty());
    // Another program holds the port exclusively.
    int const holder = open(sim.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    Write("fw.bin", Pattern(65536, 8));
    Result r = RunCli({"--port", sim.Path(), "update-firmware", P("fw.bin")});
    close(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "Can't open com port " + sim.Path() + ": ")) << r.out;
    EXPECT_TRUE(Has(r.out, "Error: Can't open com port\n")) << r.out;
}

TEST_F(CliTest, AFailedReadOutLeavesNoFileAndKeepsAnOldOne)
{
    Result partial = RunCli({"--sim", "KELDA517", "--sim-arg=--eeprom-count=100", "read-eeprom", P("ee.bin")});
    EXPECT_EQ(partial.status, 1);
    EXPECT_TRUE(Has(partial.out, "ZEB_UPDATE: Error while Receiving EEPROM Data\n")) << partial.out;
    EXPECT_FALSE(Exists("ee.bin"));

    Write("cal.txt", Text("the old report"));
    Result silent = RunCli({"--sim", "OSK742", "--sim-arg=--no-answer=calibration", "calibration", P("cal.txt")});
    EXPECT_EQ(silent.status, 1);
    EXPECT_TRUE(Has(silent.out, "ZEB_UPDATE: Communication Error\n")) << silent.out;
    EXPECT_EQ(Read("cal.txt"), Text("the old report"));
    EXPECT_EQ(Leftovers(), 0);
}

// ---------------------------------------------------------------- terminals

// A pseudo-terminal standing in for the technician's terminal.
struct Terminal {
    int master = -1, slave = -1;
    Terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Terminal()
    {
        close(slave);
        close(master);
    }
    // Everything shown since the last call (waiting up to ms for more).
    std::string Screen(int ms = 200)
    {
        std::string text;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return text;
            char buf[4096];
            ssize_t const n = read(master, buf, sizeof buf);
            if (n <= 0)
                return text;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
};

TEST_F(CliTest, OnATerminalThePromptWaitsForEnterAndTheBarIsDrawn)
{
    Terminal term;
    ASSERT_GE(term.slave, 0);
    Write("tlv_rootfs.bin", Pattern(40000, 9));
    CliProcess cli({"--sim", "MPEG4DECODER", "update-rootfs", P("tlv_rootfs.bin")}, term.slave);
    ASSERT_TRUE(cli.WaitForOutput("and supply the decoder!\n"));
    std::string screen;
    for (int i = 0; i < 50 && !Has(screen, "Press Enter"); ++i)
        screen += term.Screen(100);
    EXPECT_TRUE(Has(screen, "Press Enter")) << screen;
    // Nothing goes on until Enter.
    EXPECT_FALSE(cli.WaitForOutput("Downloading the serial_downloader", std::chrono::seconds(1)));
    ASSERT_EQ(write(term.master, "\n", 1), 1);
    Result r = cli.Finish();
    screen += term.Screen();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(screen, "100 %  40000 / 40000 bytes")) << screen;

    // --yes goes on at once; --quiet draws no bar.
    Result quiet = [&] {
        CliProcess q({"--yes", "--quiet", "--sim", "MPEG4DECODER", "update-rootfs", P("tlv_rootfs.bin")}, term.slave);
        return q.Finish();
    }();
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    std::string const quietScreen = term.Screen();
    EXPECT_FALSE(Has(quietScreen, "Press Enter")) << quietScreen;
    EXPECT_FALSE(Has(quietScreen, "bytes")) << quietScreen;
}

// ---------------------------------------------------------------- Ctrl-C

// Ctrl-C in the middle of an update cancels the transfer on the line, so the
// instrument is out of it at once and the next run against it succeeds.
TEST_F(CliTest, CtrlCCancelsAnUploadAndARetrySucceeds)
{
    SimChild sim({"--model", "KELDA517", "--no-register", "--firmware-out=" + P("received")});
    ASSERT_FALSE(sim.Path().empty());
    Write("big.bin", Pattern(1048576, 10));
    CliProcess cli({"--port", sim.Path(), "update-firmware", P("big.bin")});
    bool const moving = cli.WaitForError("image:  10 %");
    cli.Signal(SIGINT);
    Result r = cli.Finish(std::chrono::seconds(30));
    ASSERT_TRUE(moving) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "interrupted: the transfer was cancelled on the line (CAN CAN CAN) and the port closed\n"
                           "tarvel-cli: the instrument's flash is incomplete: run the update again\n"))
        << r.err;
    EXPECT_FALSE(Exists("received"));

    Bytes const image = Pattern(65536, 15);
    Write("fw.bin", image);
    Result retry = RunCli({"--port", sim.Path(), "update-firmware", P("fw.bin")});
    EXPECT_EQ(retry.status, 0) << retry.out << retry.err;
    EXPECT_EQ(Read("received"), image);
}

// A read-out whose file cannot reach its place ends with that failure,
// naming the target and the system's reason, never a private name.
TEST_F(CliTest, AReadOutThatCannotBeStoredSaysSoLast)
{
    fs::create_directories(dir / "out");
    std::string const target = P("out/backup.bin");
    CliProcess cli({"--sim", "KELDA517", "read-eeprom", target});
    bool const receiving = cli.WaitForOutput("1 kBytes received\n");
    // The directory goes away during the read-out.
    fs::remove_all(dir / "out");
    Write("out", Text("now a file"));
    Result r = cli.Finish();
    ASSERT_TRUE(receiving) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "Data stored in file")) << r.out;
    EXPECT_FALSE(Has(r.out, "EEPROM Data received")) << r.out;
    EXPECT_FALSE(Has(r.out + r.err, ".tarvel-cli-")) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "ZEB_UPDATE: Can't open File\n")) << r.out;
    std::string const last = "tarvel-cli: " + target + " was not written: create " + target + ": Not a directory\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
}

// The test plays an instrument that keeps sending a report, slowly enough
// that it never ends by itself; Ctrl-C ends the read-out.
TEST_F(CliTest, CtrlCDuringAReadOutLeavesTheOldFile)
{
    Terminal line;
    ASSERT_GE(line.slave, 0);
    termios raw{};
    tcgetattr(line.master, &raw);
    cfmakeraw(&raw);
    tcsetattr(line.master, TCSANOW, &raw);
    std::string const path = ptsname(line.master);
    close(line.slave); // the tool opens it itself
    line.slave = -1;
    // Once the tool has closed the line nobody reads it: writes must not block.
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);

    std::atomic<bool> stop{false};
    std::thread instrument([&] {
        bool asked = false;
        while (!stop) {
            pollfd p{line.master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[64];
                ssize_t const n = read(line.master, buf, sizeof buf);
                for (ssize_t i = 0; i < n; ++i)
                    asked = asked || buf[i] == 'P';
            }
            if (asked) {
                std::string const chunk(64, 'x');
                ssize_t const ignored = write(line.master, chunk.data(), chunk.size());
                (void)ignored;
            }
        }
    });
    Write("cal.txt", Text("the old report"));
    CliProcess cli({"--device", "OSK742", "--port", path, "calibration", P("cal.txt")});
    bool const receiving = cli.WaitForOutput("2 kBytes received\n");
    cli.Signal(SIGINT);
    Result r = cli.Finish(std::chrono::seconds(30));
    stop = true;
    instrument.join();
    ASSERT_TRUE(receiving) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "interrupted")) << r.err;
    EXPECT_EQ(Read("cal.txt"), Text("the old report"));
    EXPECT_EQ(Leftovers(), 0);
}

} // namespace
