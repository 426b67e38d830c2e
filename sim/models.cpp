/*
 * Builds the device that --model names from the parsed options. There are two option tables, one
 * for the instruments and one for the decoder board. They are merged for parsing and --help, and
 * when a model is made, any option listed only in the other table is refused. Instrument option
 * values are checked against the model's profile and turned into InstrumentOptions. The
 * instrument's onStored and onSerialChanged callbacks write the files named by the -out options
 * and report through the environment's log. Instrument profiles are looked up first, so the
 * decoder name is compared only when no profile matches.
 */
#include "sim/models.h"

#include "sim/decoder_board.h"
#include "sim/files.h"
#include "sim/instrument.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

// "start-interval" is in this table and in DecoderSpecs. CheckApplicable therefore accepts it for
// both kinds of device, and ModelOptionSpecs keeps only this entry's help text.
std::vector<OptionSpec> InstrumentSpecs()
{
    return {
        {"firmware-out", "PATH", "keep the firmware received in PATH (written whole at the end of a transfer)"},
        {"bootrom-out", "PATH", "keep the boot area received in PATH"},
        {"eeprom", "PATH", "the EEPROM's content (exactly the model's EEPROM size); default a generated pattern"},
        {"eeprom-out", "PATH", "write the EEPROM to PATH after each EEPROM update"},
        {"serial", "N", "the serial number it answers to 0x13 (digits; default 10000)"},
        {"serial-out", "PATH", "write the serial number to PATH when the 'N' sequence sets it"},
        {"calibration", "PATH", "send this file as the calibration values ('P'); default a generated report"},
        {"protocol", "PATH", "send this file as the measurement protocol ('A'); default a generated report"},
        {"checksum", "", "ask for XMODEM transfers with NAK (8-bit sum) instead of 'C' (CRC-16)"},
        {"erase-ms", "MS", "OSK742: how long the flash erase takes (default 4500)"},
        {"start-interval", "MS", "spacing of the repeated start signal of a transfer"},
        {"trim-fill", "", "drop the SUB and zero fill of the last block from firmware and boot area"},
        {"silent", "", "misbehave: never send anything"},
        {"no-start", "", "misbehave: never ask for a transfer (no 'C')"},
        {"cancel-block", "N", "misbehave: cancel with CAN CAN at block N (0: after asking once)"},
        {"nak-block", "N", "misbehave: answer block N (1 = first) with NAK once"},
        {"no-ready", "", "misbehave: leave out the report line \"Ready:\""},
        {"no-eot-ack", "", "misbehave: never acknowledge EOT"},
        {"eeprom-count", "N", "misbehave: send only N bytes of the EEPROM"},
        {"corrupt-stored-eeprom", "N", "misbehave: flip byte N of each EEPROM image it is sent, as it stores it"},
        {"corrupt-eeprom-readout", "N", "misbehave: flip byte N of the first EEPROM read-out only"},
        {"serial-short", "", "misbehave: leave out the last digit of the serial number"},
        {"serial-letters", "", "misbehave: send letters instead of the serial number's digits"},
        {"no-answer", "WHAT", "misbehave: ignore update|eeprom|serial|calibration|protocol (repeatable)"},
    };
}

std::vector<OptionSpec> DecoderSpecs()
{
    return {
        {"image-out", "PATH", "MPEG4DECODER: keep the image received in PATH (PATH.info tells the address)"},
        {"streaming", "", "MPEG4DECODER: ask for YMODEM batches with 'G' instead of 'C'"},
        {"nak-start", "", "MPEG4DECODER: ask with NAK (8-bit sums)"},
        {"never-start", "", "MPEG4DECODER misbehaves: never starts the first batch"},
        {"no-menu", "", "MPEG4DECODER misbehaves: the download program prints no menu"},
        {"menu-trailing-blank", "", "MPEG4DECODER misbehaves: the menu ends with \"x. Exit \""},
        {"cancel", "", "MPEG4DECODER misbehaves: cancels the image batch"},
        {"start-interval", "MS", "spacing of the repeated start signal of a transfer"},
    };
}

// Compares names exactly, with case, as ParseOptions stores them.
bool Listed(const std::vector<OptionSpec>& specs, const std::string& name)
{
    return std::any_of(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
}

// Refuses options that belong only to the other kind of device.
void CheckApplicable(const OptionValues& options, const std::vector<OptionSpec>& own,
                     const std::vector<OptionSpec>& other, const std::string& model)
{
    // Only options found in the other table and not in this one are refused. Runner options such
    // as --quiet or --trace are in neither table, so they pass.
    for (const auto& name : options.Names())
        if (Listed(other, name) && !Listed(own, name))
            throw UsageError("option --" + name + " does not apply to " + model);
}

void Log(const ModelEnvironment& env, const std::string& text)
{
    if (env.log)
        env.log(text);
}

void KeepFile(const ModelEnvironment& env, const std::string& path, const std::vector<std::uint8_t>& bytes,
              const char* what)
{
    // Get's fallback is empty, so an -out option that was not given writes nothing.
    if (path.empty())
        return;
    std::string error;
    // A failed write only logs the error; the simulation and the model's own copy go on.
    if (WriteWholeFile(path, bytes, &error))
        Log(env, std::string(what) + " written to " + path + " (" + std::to_string(bytes.size()) + " bytes)");
    else
        Log(env, error);
}

InstrumentOptions ReadInstrumentOptions(const InstrumentProfile& profile, const OptionValues& o)
{
    InstrumentOptions opt;
    // A model with eepromSize 0 refuses every EEPROM option here, so the checks below need not
    // consider it.
    if (profile.eepromSize == 0)
        for (const char* name : {"eeprom", "eeprom-out", "eeprom-count", "corrupt-stored-eeprom", "corrupt-eeprom-readout"})
            if (o.Has(name))
                throw UsageError(std::string("option --") + name + ": the " + profile.name + " has no EEPROM");
    if (o.Has("eeprom")) {
        opt.eeprom = ReadWholeFile(o.Get("eeprom"));
        // The size must match exactly; an image one byte short or one byte long is refused.
        if (opt.eeprom.size() != profile.eepromSize)
            throw UsageError("option --eeprom: " + o.Get("eeprom") + " has " + std::to_string(opt.eeprom.size()) +
                             " bytes; the " + profile.name + " EEPROM holds " + std::to_string(profile.eepromSize));
    }
    if (o.Has("serial")) {
        opt.serial = o.Get("serial");
        // Between 1 and 12 ASCII digits, kept as text so leading zeros survive: "00123" is
        // accepted as given, and "12a" or "" is refused. The unsigned char parameter keeps isdigit
        // defined for bytes above 127.
        bool const digits = !opt.serial.empty() && opt.serial.size() <= 12 &&
                            std::all_of(opt.serial.begin(), opt.serial.end(), [](unsigned char c) { return std::isdigit(c); });
        if (!digits)
            throw UsageError("option --serial: '" + opt.serial + "' is not a number of 1 to 12 digits");
    }
    if (o.Has("calibration"))
        opt.calibration = ReadWholeFile(o.Get("calibration"));
    if (o.Has("protocol"))
        opt.protocol = ReadWholeFile(o.Get("protocol"));
    opt.checksum = o.Has("checksum");
    // This check comes before the number is read, so the message names the model rather than the
    // range.
    if (o.Has("erase-ms") && !profile.eraseCommand)
        throw UsageError(std::string("option --erase-ms: the ") + profile.name + " erases no flash on command");
    // With the option absent the fallback is 0, meaning the model's own time. A min of 1 stops an
    // explicit 0 from being given.
    opt.eraseMs = static_cast<std::uint32_t>(OptionNumber(o, "erase-ms", 1, 600000, 0));
    opt.startRepeatMs = static_cast<std::uint32_t>(OptionNumber(o, "start-interval", 1, 60000, 0));
    opt.trimFill = o.Has("trim-fill");
    opt.silent = o.Has("silent");
    opt.noStart = o.Has("no-start");
    // 0 is allowed here (cancel when it would ask again); the -1 fallback means it never cancels.
    opt.cancelBlock = static_cast<int>(OptionNumber(o, "cancel-block", 0, 1 << 20, -1));
    // Blocks count from 1; the fallback 0 means no block is NAKed.
    opt.nakBlock = static_cast<int>(OptionNumber(o, "nak-block", 1, 1 << 20, 0));
    opt.noReady = o.Has("no-ready");
    opt.noEotAck = o.Has("no-eot-ack");
    // For these three options -1 means not given, which the Instrument reads as all bytes or no
    // flip.
    opt.eepromCount = static_cast<long>(OptionNumber(o, "eeprom-count", 0, 1 << 20, -1));
    opt.corruptStored = static_cast<long>(OptionNumber(o, "corrupt-stored-eeprom", 0, 1 << 20, -1));
    opt.corruptReadout = static_cast<long>(OptionNumber(o, "corrupt-eeprom-readout", 0, 1 << 20, -1));
    opt.serialShort = o.Has("serial-short");
    opt.serialLetters = o.Has("serial-letters");
    // All returns every repeat in order, so "--no-answer serial --no-answer eeprom" sets both
    // flags. One unknown word refuses the whole command line.
    for (const auto& what : o.All("no-answer")) {
        if (what == "update")
            opt.noAnswerUpdate = true;
        else if (what == "eeprom")
            opt.noAnswerEeprom = true;
        else if (what == "serial")
            opt.noAnswerSerial = true;
        else if (what == "calibration")
            opt.noAnswerCalibration = true;
        else if (what == "protocol")
            opt.noAnswerProtocol = true;
        else
            throw UsageError("option --no-answer: '" + what +
                             "' is none of update, eeprom, serial, calibration, protocol");
    }
    return opt;
}

std::unique_ptr<DeviceModel> MakeInstrument(const InstrumentProfile& profile, const OptionValues& o,
                                            const ModelEnvironment& env)
{
    CheckApplicable(o, InstrumentSpecs(), DecoderSpecs(), profile.name);
    auto instrument = std::make_unique<Instrument>(profile.kind, ReadInstrumentOptions(profile, o));
    // This array is indexed by int(area), so its order must follow the Area enum: Firmware,
    // Bootrom, Eeprom. Options that were not given leave empty paths, which KeepFile skips.
    std::string const outs[3] = {o.Get("firmware-out"), o.Get("bootrom-out"), o.Get("eeprom-out")};
    // env and outs are captured by value because the callback runs long after this function has
    // returned.
    instrument->onStored = [env, outs](Area area, const std::vector<std::uint8_t>& bytes) {
        KeepFile(env, outs[int(area)], bytes, AreaName(area));
    };
    std::string const serialOut = o.Get("serial-out");
    instrument->onSerialChanged = [env, serialOut](const std::string& serial) {
        KeepFile(env, serialOut, std::vector<std::uint8_t>(serial.begin(), serial.end()), "serial number");
    };
    // Left empty when the environment has no log.
    instrument->onEvent = env.log;
    return instrument;
}

std::unique_ptr<DeviceModel> MakeDecoderBoard(const OptionValues& o, const ModelEnvironment& env)
{
    CheckApplicable(o, DecoderSpecs(), InstrumentSpecs(), "MPEG4DECODER");
    DecoderBoardOptions opt;
    opt.streaming = o.Has("streaming");
    opt.nakStart = o.Has("nak-start");
    opt.neverStart = o.Has("never-start");
    opt.noMenu = o.Has("no-menu");
    opt.menuTrailingBlank = o.Has("menu-trailing-blank");
    opt.cancel = o.Has("cancel");
    opt.imageOut = o.Get("image-out");
    // The board's log is cleared only when the environment has none; otherwise DecoderBoardOptions
    // keeps its own setting.
    if (!env.log)
        opt.log = nullptr;
    // The fallback is the field's current value, so leaving out the option keeps the board's
    // default spacing.
    opt.startIntervalMs = static_cast<std::uint32_t>(OptionNumber(o, "start-interval", 1, 60000, opt.startIntervalMs));
    return std::make_unique<DecoderBoard>(opt);
}

std::string Upper(std::string s)
{
    // The unsigned char parameter keeps toupper defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

} // namespace

// This order is the one listed in the unknown-model message.
std::vector<std::string> ModelNames() { return {"KELDA517", "KELDA518", "OSK740", "OSK742", "MPEG4DECODER"}; }

std::vector<OptionSpec> ModelOptionSpecs()
{
    std::vector<OptionSpec> specs = InstrumentSpecs();
    // Instrument entries come first. A decoder entry is added only when its name is not already
    // present, so start-interval appears once.
    for (auto& spec : DecoderSpecs())
        if (!Listed(specs, spec.name))
            specs.push_back(spec);
    return specs;
}

std::unique_ptr<DeviceModel> MakeModel(const std::string& name, const OptionValues& options,
                                       const ModelEnvironment& env)
{
    // FindInstrumentProfile ignores case, so "osk742" finds the OSK742 profile.
    if (const InstrumentProfile* profile = FindInstrumentProfile(name))
        return MakeInstrument(*profile, options, env);
    // Upper makes the decoder name case-blind as well.
    if (Upper(name) == "MPEG4DECODER")
        return MakeDecoderBoard(options, env);
    std::string names;
    // Joins the names with ", " and no leading separator, giving "KELDA517, KELDA518, OSK740,
    // OSK742, MPEG4DECODER".
    for (const auto& n : ModelNames())
        names += (names.empty() ? "" : ", ") + n;
    throw UsageError("unknown model '" + name + "' (models: " + names + ")");
}

} // namespace sim
