// EnumerateSerialPorts over a scripted discovery backend: the choice of
// method, each method's records, every failure and the probe and completion.
#include "fake_discovery.h"
#include "serial/box_recorder.h"
#include "serial/enum_ports.h"

#include <gtest/gtest.h>

using testsupport::BoxRecorder;
using testsupport::FakeDiscovery;
using Interface = FakeDiscovery::Interface;

namespace {

// The fake is declared before the scoped installer, so it exists when the installer binds to it
// and is destroyed after the installer lets it go.
struct EnumerateTest : ::testing::Test {
    BoxRecorder boxes;
    FakeDiscovery fake;
    plat::ScopedDiscovery scoped{fake};
    // Reused across runs within a test; each enumeration is expected to empty it first.
    std::vector<SSerInfo> ports;

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& p : ports)
            names.push_back(p.strFriendlyName);
        return names;
    }
    // Runs the enumeration; the error text, or "" when none was raised.
    std::string Run(bool probe)
    {
        // An EnumerationError becomes its text; any other exception leaves Run and fails the test.
        try {
            EnumerateSerialPorts(ports, probe);
        } catch (const EnumerationError& e) {
            return e.what();
        }
        return {};
    }
    // Each counter must be back at zero, meaning every library, device list, registry key and
    // handle opened by the run was also released.
    void ExpectNothingLeftOpen() const
    {
        EXPECT_EQ(fake.liveLibraries, 0);
        EXPECT_EQ(fake.liveLists, 0);
        EXPECT_EQ(fake.liveKeys, 0);
        EXPECT_EQ(fake.liveHandles, 0);
    }
};

// A nullopt location means the fake reports no location property at all, which is different from
// an empty one.
Interface Port(const std::string& path, const std::string& friendly, const std::string& description,
               std::optional<std::string> location = std::nullopt)
{
    return {path, friendly, description, std::move(location)};
}

} // namespace

TEST_F(EnumerateTest, TheVersionChoosesTheMethod)
{
    struct Case {
        const char* name;
        plat::DWORD major, platformId;
        std::size_t count;
        const char* first;
    };
    // Major 5 picks the interface scan on NT, and so does major 10 on the 9x platform, so the
    // major version alone decides from 5 up; at major 4 the platform chooses between the fixed
    // list and the registry.
    Case const cases[] = {
        {"Windows 2000 and later: interfaces", 5, plat::VER_PLATFORM_WIN32_NT, 1, "USB Serial Port (COM7)"},
        {"a later version, whatever its platform", 10, plat::VER_PLATFORM_WIN32_WINDOWS, 1, "USB Serial Port (COM7)"},
        {"NT 4: the fixed list", 4, plat::VER_PLATFORM_WIN32_NT, 16, "COM1"},
        {"95/98/Me: the registry", 4, plat::VER_PLATFORM_WIN32_WINDOWS, 1, "Communications Port (COM2)"},
    };
    // Both interfaces and a registry instance are present, so the first record of each case shows
    // which source was read.
    fake.interfaces = {Port("\\\\?\\usb#vid_0403", "USB Serial Port (COM7)", "USB Serial Port")};
    fake.AddInstance("BIOS", "*PNP0501", "0000", "COM2", "Communications Port (COM2)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.major = c.major;
        fake.platformId = c.platformId;
        // A stale record goes in before every run; the exact size checks show it was removed.
        ports.push_back(SSerInfo{"stale", "", "stale", 0, ""}); // the array is emptied first
        EXPECT_EQ(Run(false), "");
        ASSERT_EQ(ports.size(), c.count);
        EXPECT_EQ(ports[0].strFriendlyName, c.first);
        // 148 bytes is the size of OSVERSIONINFOA: five DWORDs and a 128-character string.
        EXPECT_EQ(fake.versionInfoSize, 148u);
        ExpectNothingLeftOpen();
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(EnumerateTest, FixedListHoldsCom1ToCom16AndTheProbeKeepsThoseThatOpen)
{
    // Major 4 with the fake's default platform gives the fixed list, as the 16 records below show.
    fake.major = 4;
    EXPECT_EQ(Run(false), "");
    ASSERT_EQ(ports.size(), 16u);
    for (int n = 1; n <= 16; ++n) {
        const SSerInfo& p = ports[n - 1];
        std::string const com = "COM" + std::to_string(n);
        EXPECT_EQ(p.strPortName, com);
        EXPECT_EQ(p.strDevicePath, "\\\\.\\" + com);
        EXPECT_EQ(p.strFriendlyName, com);
        EXPECT_EQ(p.strDescription, com);
        EXPECT_EQ(p.bUsb, 0);
    }
    // Without the probe no port is opened.
    EXPECT_TRUE(fake.probed.empty());

    // All but COM1, COM3 and COM16 fail to open; the probe keeps the other three in their original
    // order.
    for (int n = 1; n <= 16; ++n)
        if (n != 1 && n != 3 && n != 16)
            fake.unopenable.insert("\\\\.\\COM" + std::to_string(n));
    EXPECT_EQ(Run(true), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"COM1", "COM3", "COM16"}));
    // Each of the 16 ports is probed exactly once.
    EXPECT_EQ(fake.probed.size(), 16u);
    ExpectNothingLeftOpen();
}

TEST_F(EnumerateTest, InterfaceScanTakesNamedInterfacesWithTheirUsbFlag)
{
    // a has a location with USB in upper case, so it is flagged; e has no friendly name and f no
    // readable description, and both are dropped, which leaves four records.
    fake.interfaces = {
        Port("\\\\?\\a", "USB Serial Port (COM3)", "USB Serial Port", "USB-Hub 2 Port 1"),
        Port("\\\\?\\b", "Communications Port (COM1)", "Communications Port", "Port_#0001.Hub_#0002"),
        Port("\\\\?\\c", "Modem (COM4)", "Modem", "usb lower case"), // case-sensitive: not USB
        Port("\\\\?\\d", "Bluetooth (COM5)", "Bluetooth link"),      // no location: not USB
        {"\\\\?\\e", std::nullopt, std::string("no friendly name"), std::string("USB")},
        {"\\\\?\\f", std::string("No description (COM9)"), std::nullopt, std::nullopt},
    };
    fake.unopenable.insert("\\\\?\\c");
    EXPECT_EQ(Run(false), "");
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].strDevicePath, "\\\\?\\a");
    // Records from the interface scan carry no port name, only the device path.
    EXPECT_EQ(ports[0].strPortName, "");
    EXPECT_EQ(ports[0].strFriendlyName, "USB Serial Port (COM3)");
    EXPECT_EQ(ports[0].strDescription, "USB Serial Port");
    EXPECT_EQ(ports[0].bUsb, 1);
    EXPECT_EQ(ports[1].bUsb, 0);
    EXPECT_EQ(ports[2].bUsb, 0);
    EXPECT_EQ(ports[3].bUsb, 0);
    EXPECT_EQ(ports[3].strDescription, "Bluetooth link"); // a description read is kept as it is

    // The calls as the scan makes them.
    EXPECT_EQ(fake.fileAsked, "C:\\WINDOWS\\system32\\setupapi.DLL");
    EXPECT_EQ(fake.loadedPath, fake.fileAsked);
    // 0x12 combines DIGCF_PRESENT (0x2) and DIGCF_DEVICEINTERFACE (0x10).
    EXPECT_TRUE(fake.classGuidAsked == plat::GUID_DEVINTERFACE_COMPORT);
    EXPECT_EQ(fake.classFlagsAsked, 0x12u);
    // The size members as SetupAPI checks them: 28, 28 and 5 on 32-bit; 32, 32 and 8 on 64-bit.
    bool const wide = sizeof(void*) == 8;
    // Each set holds one value, so every call of that kind passed the same size.
    EXPECT_EQ(fake.interfaceDataSizes, std::set<plat::DWORD>{wide ? 32u : 28u});
    EXPECT_EQ(fake.devinfoSizes, std::set<plat::DWORD>{wide ? 32u : 28u});
    EXPECT_EQ(fake.detailCbSizes, std::set<plat::DWORD>{wide ? 8u : 5u});
    EXPECT_EQ(fake.detailBufferSizes, std::set<plat::DWORD>{261});
    EXPECT_EQ(fake.propertyBufferSizes, std::set<plat::DWORD>{256});
    ExpectNothingLeftOpen();

    // A port that another program holds is left out by the probe.
    EXPECT_EQ(Run(true), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"USB Serial Port (COM3)", "Communications Port (COM1)",
                                                 "Bluetooth (COM5)"}));
    ExpectNothingLeftOpen();
}

TEST_F(EnumerateTest, EveryFailureReportsItselfAndReleasesWhatItOpened)
{
    struct Case {
        const char* name;
        std::function<void(FakeDiscovery&)> script;
        const char* error; // "" when none is raised
        const char* box;   // "" when none is shown
        plat::UINT boxType;
        std::vector<std::string> records; // friendly names left in the array
    };
    auto two = [](FakeDiscovery& f) {
        f.interfaces = {Port("\\\\?\\a", "First (COM1)", ""), Port("\\\\?\\b", "Second (COM2)", "Second"),
                        Port("\\\\?\\c", "Third (COM3)", "Third")};
        // The first record's description is read but empty; completion would otherwise fill it
        // from the friendly name.
        f.interfaces[0].description = ""; // read, but empty: kept as it is, not completed
    };
    // Codes are printed in lower-case hex without a prefix: 0xd gives "err=d" and 0x1f gives
    // "err=1f".
    std::vector<Case> cases = {
        {"version query fails", [](FakeDiscovery& f) { f.versionFails = true; }, "Could not get OS version. (err=57)",
         "", 0, {}},
        {"no setupapi", [](FakeDiscovery& f) { f.setupApiPresent = false; }, "", "", 0, {}},
        {"setupapi does not load", [](FakeDiscovery& f) { f.setupApiLoads = false; }, "",
         "Unable to load setupapi driver.", MB_ICONEXCLAMATION, {}},
        {"class list fails",
         [](FakeDiscovery& f) {
             f.classDevsFails = true;
             f.classDevsError = 0xd;
         },
         "SetupDiGetClassDevs failed. (err=d)", "", 0, {}},
        {"enumeration fails after one",
         [&](FakeDiscovery& f) {
             two(f);
             f.interfaces[1].enumError = 0x1f;
         },
         "SetupDiEnumDeviceInterfaces failed. (err=1f)", "", 0, {"First (COM1)"}},
        {"detail fails after one",
         [&](FakeDiscovery& f) {
             two(f);
             f.interfaces[1].detailError = 0x7a;
         },
         "SetupDiGetDeviceInterfaceDetail failed. (err=7a)", "", 0, {"First (COM1)"}},
    };
    // A missing entry point is not an error: it shows an OK box and leaves the list empty.
    for (const char* fn : {"SetupDiGetClassDevsA", "SetupDiEnumDeviceInterfaces", "SetupDiGetDeviceInterfaceDetailA",
                           "SetupDiGetDeviceRegistryPropertyA", "SetupDiDestroyDeviceInfoList"})
        cases.push_back({fn, [fn](FakeDiscovery& f) { f.missingFunctions = {fn}; }, "",
                         "Unable to properly communicate with setupapi library.", MB_OK, {}});

    // Two BIOS instances and one ISAPNP instance, so a failure under ISAPNP leaves the two BIOS
    // records.
    auto registry = [](FakeDiscovery& f) {
        f.major = 4;
        f.platformId = plat::VER_PLATFORM_WIN32_WINDOWS;
        f.AddInstance("BIOS", "*PNP0501", "0000", "COM1", "Communications Port (COM1)");
        f.AddInstance("BIOS", "*PNP0501", "0001", "COM2", "Communications Port (COM2)");
        f.AddInstance("ISAPNP", "*PNP0500", "0000", "COM3", "Modem Port (COM3)");
    };
    cases.push_back({"no Enum key",
                     [](FakeDiscovery& f) {
                         f.major = 4;
                         f.platformId = plat::VER_PLATFORM_WIN32_WINDOWS;
                     },
                     "Could not read from HKLM\\Enum", "", 0, {}});
    cases.push_back({"a bus key will not open",
                     [&](FakeDiscovery& f) {
                         registry(f);
                         f.registry["Enum\\ISAPNP"].failOpen = true;
                     },
                     "Could not read from HKLM\\Enum\\ISAPNP", "", 0,
                     {"Communications Port (COM1)", "Communications Port (COM2)"}});
    cases.push_back({"a device key will not open",
                     [&](FakeDiscovery& f) {
                         registry(f);
                         f.registry["Enum\\ISAPNP\\*PNP0500"].failOpen = true;
                     },
                     "Could not read from HKLM\\Enum\\ISAPNP\\*PNP0500", "", 0,
                     {"Communications Port (COM1)", "Communications Port (COM2)"}});
    // The error text shortens the path to "Enum\...\0001", and only the first BIOS instance is
    // kept.
    cases.push_back({"an instance key will not open",
                     [&](FakeDiscovery& f) {
                         registry(f);
                         f.registry["Enum\\BIOS\\*PNP0501\\0001"].failOpen = true;
                     },
                     "Could not read from HKLM\\Enum\\...\\0001", "", 0, {"Communications Port (COM1)"}});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDiscovery fresh;
        c.script(fresh);
        // A fresh fake per case, installed after it is built so that the scope ends before the
        // fake does; this leaves no state from one case to the next.
        plat::ScopedDiscovery scope(fresh);
        boxes.boxes.clear();
        ports.clear();
        EXPECT_EQ(Run(true), c.error);
        EXPECT_EQ(Names(), c.records);
        // An empty box string marks a case that must show no box at all.
        if (*c.box) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.box);
            EXPECT_EQ(boxes.boxes[0].type, c.boxType);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        // An error ends the enumeration before the probe and completion.
        if (*c.error) {
            EXPECT_TRUE(fresh.probed.empty());
        }
        // Releases are checked even for the cases that fail part-way.
        EXPECT_EQ(fresh.liveLibraries, 0);
        EXPECT_EQ(fresh.liveLists, 0);
        EXPECT_EQ(fresh.liveKeys, 0);
    }
    // Records found before an error are neither probed nor completed.
    FakeDiscovery early;
    two(early);
    early.interfaces[1].enumError = 0x1f;
    plat::ScopedDiscovery scope(early);
    EXPECT_NE(Run(true), "");
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].strDescription, "");
}

// Only *PNP0501, *PNP0500 and the USBPORTS bus give records; a port name that is missing or too
// long drops the instance; and a second COM1 replaces the first one's data at its first place.
TEST_F(EnumerateTest, RegistryScanTakesSerialDevicesAndKeepsAPortAtItsFirstPlace)
{
    fake.major = 4;
    fake.platformId = plat::VER_PLATFORM_WIN32_WINDOWS;
    fake.AddInstance("BIOS", "*PNP0501", "0000", "COM1", "Communications Port (COM1)");
    fake.AddInstance("BIOS", "*PNP0500", "0000", "COM2", std::nullopt);         // listed under its port name
    fake.AddInstance("BIOS", "*PNP0400", "0000", "LPT1", "Printer Port (LPT1)"); // not a serial device
    fake.AddInstance("BIOS", "*pnp0501", "0000", "COM8", "lower case id");       // ids are case-sensitive
    fake.AddInstance("USBPORTS", "FTDIBUS", "0000", "COM5", "USB Serial Port (COM5)");
    fake.AddInstance("usbports", "FTDIBUS", "0000", "COM6", "USB Serial Port (COM6)"); // not the USB bus
    fake.AddInstance("ACPI", "*PNP0501", "0000", std::nullopt, "No port name");
    fake.AddInstance("ACPI", "*PNP0501", "0001", std::string(128, 'X'), "Port name too long");
    fake.AddInstance("ACPI", "*PNP0501", "0002", "COM1", "Second finding (COM1)");

    EXPECT_EQ(Run(false), "");
    // The order follows where each port name first appeared, so the later COM1 still comes first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Second finding (COM1)", "COM2", "USB Serial Port (COM5)"}));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].strPortName, "COM1");
    EXPECT_EQ(ports[0].strDevicePath, "\\\\.\\COM1");
    // Completion cuts " (COM1)" from the friendly name of the record that replaced the first.
    EXPECT_EQ(ports[0].strDescription, "Second finding");
    // With no friendly name the port name fills both the friendly name and the description.
    EXPECT_EQ(ports[1].strDescription, "COM2");
    EXPECT_EQ(ports[1].bUsb, 0);
    EXPECT_EQ(ports[2].bUsb, 1);
    EXPECT_EQ(ports[2].strDescription, "USB Serial Port");
    ExpectNothingLeftOpen();
}

TEST_F(EnumerateTest, DescriptionCutsOnlyATrailingParenthesisedPart)
{
    struct Case {
        const char* friendly;
        const char* description;
    };
    Case const cases[] = {
        {"Communications Port (COM1)", "Communications Port"},
        {"Port (COM1)", "Port"},
        {"COM3", "COM3"},
        {"(COM1) Port", "(COM1) Port"},      // " (" is not after the first character
        {" (COM1)", " (COM1)"},              // " (" at the very start
        {"A (B) (COM1)", "A (B) (COM1)"},    // the first ")" is not the last character
        {"Port (COM1) x", "Port (COM1) x"},  // nothing after the ")" may follow
        {"Port (COM1", "Port (COM1"},        // no ")"
        {"x (a(b)", "x"},                    // the first ")" is the last character: cut at the first " ("
    };
    fake.major = 4;
    fake.platformId = plat::VER_PLATFORM_WIN32_WINDOWS;
    // Each case gets its own instance and its own port name, since a repeated port name would fold
    // two records into one.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        fake.AddInstance("BIOS", "*PNP0501", std::to_string(i), "COM" + std::to_string(i + 1), cases[i].friendly);
    EXPECT_EQ(Run(false), "");
    ASSERT_EQ(ports.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ports[i].strDescription, cases[i].description) << cases[i].friendly;
}

// Ports that no device interface announces (wine's mapped ports, some virtual
// drivers) are found in the serial-device map once the scan found none.
TEST_F(EnumerateTest, SerialDeviceMapListsPortsWhenTheScanFindsNone)
{
    auto& map = fake.registry["HARDWARE\\DEVICEMAP\\SERIALCOMM"].values;
    // COM5 appears twice and one entry has an empty name; only one COM5 is kept, the empty entry
    // is dropped, and the probe then removes COM1.
    map = {{"\\Device\\Serial0", "COM1"}, {"\\Device\\Serial4", "COM5"}, {"\\Device\\VCP0", "COM12"},
           {"\\Device\\VCP1", "COM5"}, {"\\Device\\Empty", ""}};
    fake.unopenable.insert("\\\\.\\COM1");

    EXPECT_EQ(Run(true), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"COM5", "COM12"}));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].strPortName, "COM5");
    EXPECT_EQ(ports[0].strDevicePath, "\\\\.\\COM5");
    EXPECT_EQ(ports[0].strDescription, "COM5");
    EXPECT_EQ(ports[0].bUsb, 0);
    // The probe sees each distinct name once, so the duplicate and the empty entry are removed
    // before probing.
    EXPECT_EQ(fake.probed, (std::vector<std::string>{"\\\\.\\COM1", "\\\\.\\COM5", "\\\\.\\COM12"}));
    ExpectNothingLeftOpen();

    // A port that the scan lists keeps the map out.
    fake.interfaces = {Port("\\\\?\\a", "USB Serial Port (COM3)", "USB Serial Port")};
    EXPECT_EQ(Run(true), "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"USB Serial Port (COM3)"}));

    // Neither interfaces nor a map: an empty list, no message.
    fake.interfaces.clear();
    // Clearing the registry removes the map as well, so neither source lists anything.
    fake.registry.clear();
    EXPECT_EQ(Run(true), "");
    EXPECT_TRUE(ports.empty());
    EXPECT_TRUE(boxes.boxes.empty());
    ExpectNothingLeftOpen();
}
