// The port enumeration's Windows methods through a scripted discovery
// backend whose strings come from the input: the device-interface scan's
// paths, friendly names, descriptions and locations, and the registry walk's
// key names and "PORTNAME"/"FRIENDLYNAME" values. As on Windows, a text may
// arrive without its terminating zero and with zeros inside.
#include "fuzz_line.h"

#include "serial/enum_ports.h"
#include "tests/ports/fake_discovery.h"

#include <cstring>

namespace {

// Hands out the raw bytes of registry values and device properties: the
// stored bytes as they are, however they end.
class RawDiscovery : public testsupport::FakeDiscovery {
public:
    std::map<std::string, std::string> rawValues; // value name -> bytes, for every instance

    LONG RegQueryValueExA(plat::HKEY key, const char* valueName, DWORD* type, plat::BYTE* data,
                          DWORD* size) override
    {
        LONG const r = FakeDiscovery::RegQueryValueExA(key, valueName, type, data, size);
        if (r != 0)
            return r;
        // Rewrite what the fake stored with the unterminated original.
        auto it = rawValues.find(valueName);
        if (it != rawValues.end()) {
            if (it->second.size() > *size + 0u)
                return static_cast<LONG>(plat::ERROR_MORE_DATA);
            std::memcpy(data, it->second.data(), it->second.size());
            *size = static_cast<DWORD>(it->second.size());
        }
        return 0;
    }
};

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() { return n ? (--n, *p++) : 0; }
    // A text of up to 300 bytes: its length first.
    std::string Text()
    {
        std::size_t len = Byte();
        len += (Byte() & 1) * 256u;
        len = std::min(len, n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

std::string UpTo(const std::string& s, char c) { return s.substr(0, s.find(c)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    RawDiscovery d;
    std::uint8_t const mode = in.Byte();
    d.major = mode & 1 ? 5 : 4;
    d.platformId = mode & 2 ? plat::VER_PLATFORM_WIN32_NT : plat::VER_PLATFORM_WIN32_WINDOWS;
    if (mode & 4)
        d.missingFunctions.insert("SetupDiGetDeviceRegistryPropertyA");

    int const count = in.Byte() % 6;
    for (int i = 0; i < count; ++i) {
        std::uint8_t const flags = in.Byte();
        testsupport::FakeDiscovery::Interface itf;
        itf.path = UpTo(in.Text(), '\0'); // a path is a C string by nature
        if (!(flags & 1))
            itf.friendly = UpTo(in.Text(), '\0');
        if (!(flags & 2))
            itf.description = UpTo(in.Text(), '\0');
        if (!(flags & 4))
            itf.location = UpTo(in.Text(), '\0');
        if (flags & 8)
            itf.enumError = 5;
        if (flags & 16)
            itf.detailError = 122;
        d.interfaces.push_back(itf);

        // The registry: keys named by the input, every instance with both values.
        std::string const bus = (flags & 32) ? "USBPORTS" : UpTo(in.Text(), '\0');
        std::string const device = (flags & 64) ? "*PNP0501" : UpTo(in.Text(), '\0');
        std::string const instance = UpTo(in.Text(), '\0');
        if (!bus.empty() && !device.empty() && !instance.empty() && bus.find('\\') == std::string::npos &&
            device.find('\\') == std::string::npos && instance.find('\\') == std::string::npos)
            d.AddInstance(bus, device, instance, std::string("x"), std::string("x"));
    }
    d.rawValues["PORTNAME"] = in.Text();
    d.rawValues["FRIENDLYNAME"] = in.Text();
    if (d.registry.empty())
        d.registry["Enum"];

    plat::ScopedDiscovery use(d);
    std::vector<SSerInfo> ports;
    try {
        EnumerateSerialPorts(ports, (mode & 8) != 0);
    } catch (const EnumerationError&) {
    }
    if (d.liveLibraries != 0 || d.liveLists != 0 || d.liveKeys != 0 || d.liveHandles != 0)
        std::abort(); // whatever happened, everything opened is released
    return 0;
}
