#include "operations/atomic_file.h"

#include "operations/file_in_place.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace tarvel {
namespace {

// When this process started: temporaries of ours older than that were left by
// a run that died before it could rename or remove them.
const fs::file_time_type kRunStart = fs::file_time_type::clock::now();

void SetReason(std::string* reason, const std::string& what, const fs::path& path, int error)
{
    if (reason)
        *reason = what + " " + path.string() + ": " + std::generic_category().message(error);
}

// The file a write to path really replaces: at the end of a chain of
// symbolic links, the file the last link names, even if it does not exist
// yet (the link then leads to the new file).
fs::path Destination(const std::string& path)
{
    fs::path target(path);
    std::error_code ec;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hop) {
        fs::path const next = fs::read_symlink(target, ec);
        if (ec)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.lexically_normal();
}

// False, with errno set, when path cannot be read.
bool ReadWhole(const fs::path& path, std::string& bytes)
{
    bytes.clear();
    errno = 0;
    std::FILE* in = std::fopen(path.string().c_str(), "rb");
    if (!in)
        return false;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        bytes.append(buf, n);
    bool const ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

// Whether a write to path must go into the existing file where it stands: a
// FIFO or a device, or a regular file with more than one hard link.
bool WritesInPlace(const std::string& path)
{
    std::error_code ec;
    fs::file_status const st = fs::status(path, ec);
    if (!fs::exists(st))
        return false;
    if (!fs::is_regular_file(st))
        return !fs::is_directory(st);
    return fs::hard_link_count(path, ec) > 1 && !ec;
}

// A FIFO or a device takes the bytes where it stands.
bool WriteIntoStream(const std::string& path, const std::uint8_t* data, std::size_t size, std::string* reason)
{
    if (int const error = detail::OverwriteInPlace(path, data, size, false)) {
        SetReason(reason, "write", fs::path(path), error);
        return false;
    }
    return true;
}

// A regular file with more hard links keeps them: it is overwritten where it
// stands. The room for the new content is reserved first, so a full disk
// leaves the old content untouched; a write that fails later puts the old
// content back.
bool OverwriteLinkedFile(const fs::path& target, const std::uint8_t* data, std::size_t size, std::string* reason)
{
    std::string old;
    ReadWhole(target, old);
    int const error = detail::OverwriteInPlace(target, data, size, true);
    if (error == 0)
        return true;
    SetReason(reason, "write", target, error);
    auto const* oldBytes = reinterpret_cast<const std::uint8_t*>(old.data());
    if (detail::OverwriteInPlace(target, oldBytes, old.size(), true) != 0 && reason)
        *reason += "; its previous content could not be put back";
    return false;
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

// Our temporary for target: "." + its name + ".tmp" + six hex digits.
bool IsTemporaryOf(const fs::path& candidate, const fs::path& target)
{
    std::string const name = candidate.filename().string();
    std::string const prefix = "." + target.filename().string() + ".tmp";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// Removes the temporaries for target that an earlier, killed run left beside
// it. A temporary of a run still writing is newer than this process and stays.
void RemoveStaleTemporaries(const fs::path& target)
{
    std::error_code ec;
    fs::path const dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (IsTemporaryOf(it->path(), target) && it->is_regular_file(e) && !it->is_symlink(e) &&
            fs::last_write_time(it->path(), e) < kRunStart && !e)
            fs::remove(it->path(), e);
    }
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
    fs::file_status const st = fs::status(path, ec);
    if (!fs::exists(st))
        return true;
    // Opening a FIFO to probe it would wake its reader with an empty
    // stream; a FIFO or device tells of itself when it is written.
    if (!fs::is_regular_file(st) && !fs::is_directory(st))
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
    std::error_code ec;
    fs::file_status const old = fs::status(path, ec);
    bool const exists = fs::exists(old);
    // A FIFO or device is opened through the path as given: /dev/stdout
    // leads to no name of its own.
    if (WritesInPlace(path) && !fs::is_regular_file(old))
        return WriteIntoStream(path, data, size, reason);
    fs::path const target = Destination(path);
    if (!MayReplace(target.string(), reason))
        return false;
    if (WritesInPlace(path))
        return OverwriteLinkedFile(target, data, size, reason);

    RemoveStaleTemporaries(target);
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
    if (!WritesInPlace(path)) {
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
    }
    // In place, or on another file system (a link's target elsewhere): the
    // bytes are copied whole.
    std::string bytes;
    if (!ReadWhole(from, bytes)) {
        SetReason(reason, "read", fs::path(from), errno ? errno : EIO);
        return false;
    }
    if (!WriteFileWhole(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), reason))
        return false;
    std::error_code ec;
    fs::remove(from, ec);
    return true;
}

} // namespace tarvel
