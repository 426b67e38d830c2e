/*
 * Refuses a command before any device traffic by throwing Refusal with a message that states the
 * rule it applies. CheckBeforeRun dispatches on the command's FileUse. An input image must exist,
 * be readable and fit the model's size limits or required decoder name, and an output path must
 * name a replaceable file in an existing directory. A serial number argument must be five digits
 * from 10000 to 99999.
 */
#include "cli/pre_checks.h"

#include "app/device_models.h"
#include "app/tarvel_dlg.h"
#include "operations/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {
namespace {

namespace fs = std::filesystem;

std::string Name(const std::string& path)
{
    std::string const name = fs::path(path).filename().string();
    // A path that ends in a separator has an empty filename, so the whole path is shown instead.
    return name.empty() ? path : name;
}

// The size of the image at path; refuses a path that is not a readable file.
std::uintmax_t ReadableSize(const std::string& path)
{
    std::error_code ec;
    fs::file_status const st = fs::status(path, ec);
    if (ec || !fs::exists(st))
        throw Refusal(path + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    if (fs::is_directory(st))
        throw Refusal(path + " is a directory; name the image file");
    // Opening the file is the readability test; if errno is 0 the message falls back to EACCES
    // text.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw Refusal(path + ": " + std::generic_category().message(errno ? errno : EACCES));
    std::fclose(f);
    std::uintmax_t const size = fs::file_size(path, ec);
    if (ec)
        throw Refusal(path + ": " + ec.message());
    return size;
}

void CheckSize(const std::string& path, std::uintmax_t size, std::uintmax_t least, std::uintmax_t most,
               const std::string& what)
{
    // Both limits are inclusive.
    if (size >= least && size <= most)
        return;
    std::string rule;
    // The wording follows the limits: equal limits, such as an EEPROM of 8192, read "exactly 8,192
    // bytes"; a lower limit of 0 reads "at most"; otherwise a range is given.
    if (least == most)
        rule = what + " are exactly " + Thousands(least) + " bytes";
    else if (least == 0)
        rule = what + " are at most " + Thousands(most) + " bytes";
    else
        rule = what + " are " + Thousands(least) + " to " + Thousands(most) + " bytes";
    throw Refusal(rule + "; " + Name(path) + " has " + Thousands(size));
}

// The decoder board's download program asks for its images by these names.
void CheckDecoderName(const std::string& path, const char* required, const char* what)
{
    // The comparison is exact and case-sensitive, so "TLV_ROOTFS.bin" is refused.
    if (Name(path) != required)
        throw Refusal(std::string("the board takes the ") + what + " only under the name " + required + "; " +
                      Name(path) + " is another name");
}

void CheckInput(const Options& o)
{
    std::string const& path = o.argument;
    std::uintmax_t const size = ReadableSize(path);
    int const kind = o.Kind();
    const tarvel::DeviceModel& model = tarvel::ModelOf(kind);
    int const button = o.command->buttonId;
    // The order matters: the decoder kernel and root file system buttons check only the name, and
    // size limits apply only after that; models without an EEPROM skip the EEPROM size check.
    if (kind == KIND_MPEG4DECODER && button == IDC_UPDATE_LINUX)
        CheckDecoderName(path, "tlv_vmlinux.bin", "kernel image");
    else if (model.firmwareButtonLoadsRootFs && button == IDC_UPDATE_FIRMWARE)
        CheckDecoderName(path, "tlv_rootfs.bin", "root file system image");
    else if (button == IDC_UPDATE_FIRMWARE)
        CheckSize(path, size, model.flash.firmwareMin, model.flash.firmwareMax, "firmware images");
    else if (button == IDC_UPDATE_BOOTROM)
        CheckSize(path, size, 0, model.flash.bootromMax, "boot ROM images");
    else if (button == IDC_UPDATE_EEPROM && model.eeprom)
        CheckSize(path, size, model.eeprom->size, model.eeprom->size, std::string(model.name) + " EEPROM images");
}

// The file a command writes: a file name in a directory that exists, and no
// write-protected file in its place.
void CheckOutput(const Options& o)
{
    std::string const& path = o.argument;
    std::error_code ec;
    fs::path const full = fs::absolute(path, ec);
    // A trailing separator (empty filename) or an existing directory at the path is refused before
    // the parent directory is looked at.
    if (ec || full.filename().empty() || fs::is_directory(full, ec))
        throw Refusal(path + " is a directory; name the file to write");
    fs::path const dir = full.parent_path();
    if (!fs::is_directory(dir, ec))
        throw Refusal("cannot write " + path + ": there is no directory " + dir.string());
    std::string reason;
    // MayReplace decides whether an existing file may be overwritten, and its reason is passed on.
    if (!tarvel::MayReplace(full.string(), &reason))
        throw Refusal("cannot write " + path + ": " + reason + " (the file there stays as it is)");
}

// The number the instrument takes: five digits, 10000 to 99999.
void CheckSerialNumber(const std::string& text)
{
    // The size test comes first, and the || short-circuits, so text[0] is read only for five-digit
    // text: "09999" is refused and "10000" passes.
    bool digits = text.size() == 5;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    if (!digits || text[0] == '0')
        throw Refusal("serial numbers are 10000 to 99999; " + text + " is not one");
}

} // namespace

std::string Thousands(std::uintmax_t n)
{
    std::string digits = std::to_string(n);
    // Commas are inserted from the right so that earlier positions stay valid: for "1234567", at 4
    // gives "1234,567", then at 1 gives "1,234,567".
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

void CheckBeforeRun(const Options& o)
{
    // Options without a command (for example a port listing) have nothing to check.
    if (!o.command)
        return;
    // Only the serial-number command with a non-empty argument is checked; with an empty argument
    // no number is validated.
    if (o.command->use == FileUse::Input)
        CheckInput(o);
    else if (o.command->use == FileUse::Output)
        CheckOutput(o);
    else if (o.command->buttonId == IDC_EDIT_SERIALNUMBER && !o.argument.empty())
        CheckSerialNumber(o.argument);
}

} // namespace cli
