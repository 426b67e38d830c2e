#include "operations/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace tarvel {
namespace {

void SetReason(std::string* reason, const std::string& what, const fs::path& path, int error)
{
    if (reason)
        *reason = what + " " + path.string() + ": " + std::generic_category().message(error);
}

// The file a write to path really replaces: a symbolic link's target.
fs::path Destination(const std::string& path)
{
    fs::path target(path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            return resolved;
    }
    return target;
}

// A new, exclusively created file beside target; nullptr with errno set when
// none could be made.
std::FILE* CreateTemporary(const fs::path& target, fs::path& tempPath)
{
    std::random_device entropy;
    std::mt19937 gen(entropy());
    std::FILE* f = nullptr;
    for (int attempt = 0; attempt < 16 && !f; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp%06x", static_cast<unsigned>(gen() & 0xFFFFFF));
        tempPath = target.parent_path() / ("." + target.filename().string() + suffix);
        errno = 0;
        f = std::fopen(tempPath.string().c_str(), "wbx"); // exclusive: never reuse someone's file
        if (!f && errno != EEXIST)
            break;
    }
    return f;
}

bool WriteAndClose(std::FILE* f, const std::uint8_t* data, std::size_t size)
{
    errno = 0;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = std::fflush(f) == 0 && ok;
    int const writeError = errno;
    ok = std::fclose(f) == 0 && ok; // a full disk may show only here
    if (!ok && writeError)
        errno = writeError;
    return ok;
}

} // namespace

bool MayReplace(const std::string& path, std::string* reason)
{
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)))
        return true;
    // The file must be one we may write, as if it were opened for writing in place.
    errno = 0;
    std::FILE* probe = std::fopen(path.c_str(), "r+b");
    if (!probe) {
        SetReason(reason, "open", fs::path(path), errno ? errno : EACCES);
        return false;
    }
    std::fclose(probe);
    return true;
}

bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t size, std::string* reason)
{
    fs::path const target = Destination(path);
    std::error_code ec;
    fs::file_status const old = fs::status(target, ec);
    bool const exists = fs::exists(old);
    if (!MayReplace(target.string(), reason))
        return false;

    // The reasons name the target: the temporary file is ours, not the user's.
    fs::path temp;
    std::FILE* f = CreateTemporary(target, temp);
    if (!f) {
        SetReason(reason, "create", target, errno ? errno : EIO);
        return false;
    }
    if (!WriteAndClose(f, data, size)) {
        SetReason(reason, "write", target, errno ? errno : EIO);
        fs::remove(temp, ec);
        return false;
    }
    if (exists)
        fs::permissions(temp, old.permissions(), ec); // best effort: the content is what matters
    fs::rename(temp, target, ec);
    if (ec) {
        if (reason)
            *reason = "replace " + target.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool MoveFileWhole(const std::string& from, const std::string& path, std::string* reason)
{
    fs::path const target = Destination(path);
    std::error_code ec;
    fs::file_status const old = fs::status(target, ec);
    if (!MayReplace(target.string(), reason))
        return false;
    if (fs::exists(old))
        fs::permissions(from, old.permissions(), ec);
    fs::rename(from, target, ec);
    if (!ec)
        return true;
    // Another file system (a link's target elsewhere): copy it whole instead.
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::string bytes;
    if (in) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
            bytes.append(buf, n);
        std::fclose(in);
    }
    if (!in) {
        SetReason(reason, "read", fs::path(from), errno ? errno : EIO);
        return false;
    }
    if (!WriteFileWhole(target.string(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), reason))
        return false;
    fs::remove(from, ec);
    return true;
}

} // namespace tarvel
