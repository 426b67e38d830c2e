/*
 * Reads a file whole, throwing UsageError with the system's reason when it cannot be opened.
 * Writes a file by putting the bytes in path + ".part", closing it and renaming it over path. On
 * any failure the temporary file is removed and the reason is stored in error when given.
 */
#include "sim/files.h"

#include "sim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw UsageError("cannot read " + path + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error)
{
    namespace fs = std::filesystem;
    fs::path const target(path);
    fs::path tmp = target;
    tmp += ".part";
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        if (error)
            *error = "cannot write " + path + ": " + why;
        return false;
    };
    std::FILE* f = std::fopen(tmp.string().c_str(), "wb");
    if (!f)
        return fail(std::strerror(errno));
    // An empty vector skips fwrite and counts as written.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // errno is saved here because fclose may change it. The reason then names the write error when
    // there was one, else the error from fclose.
    int const writeErrno = errno;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        return fail(std::strerror(writeErrno ? writeErrno : errno));
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec)
        return fail(ec.message());
    return true;
}

} // namespace sim
