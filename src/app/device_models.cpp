/*
 * Holds the table of device models, indexed by kind, together with the lookups and image-length
 * checks that the commands use. FindModel by number bounds-checks a kind and uses it as an index
 * into the table. ModelOf falls back to the unlisted default, and FindModel by name needs an exact
 * string match. The two problem functions turn an image length into the refusal text, or into
 * nullptr when the length is accepted.
 */
#include "app/device_models.h"

#include <iterator>

namespace tarvel {
namespace {

// 1 MiB of flash for the firmware, of which at least 64 KiB must be sent;
// the boot area is 64 KiB.
constexpr FlashRules kInstrumentFlash{0x10000, 0x100000, 0x10000};

// EEPROM sizes differ: 0x8000 bytes here, 0x2000 for the other two models.
constexpr EepromFacts kKelda517Eeprom{0x8000, 0x12, 0x05};
constexpr EepromFacts kKelda518Eeprom{0x2000, 0x12, 0x05};
constexpr EepromFacts kOsk742Eeprom{0x2000, 'R', 'E'};

//                                       boot   readE  updE   calib  meas   serial linux  keepSerial
constexpr ModelButtons kStartupButtons{true, false, false, false, false, false, false, true};
constexpr ModelButtons kBootromButtons{true, false, false, false, false, false, false, false};
constexpr ModelButtons kDecoderButtons{false, false, false, false, false, false, true, false};
constexpr ModelButtons kOsk742Buttons{false, true, true, true, false, false, false, false};
constexpr ModelButtons kNoButtons{};

// Indexed by kind.
const DeviceModel kModels[] = {
    {KIND_KELDA517, "KELDA517", true, 0x18, false, false, true, kInstrumentFlash, &kKelda517Eeprom, 'P', 'A', true,
     kStartupButtons},
    {KIND_KELDA518, "KELDA518", true, 0x18, false, false, false, kInstrumentFlash, &kKelda518Eeprom, 'P', 'A', true,
     kStartupButtons},
    {KIND_MPEG2DECODER, "MPEG2DECODER", false, 0x18, false, false, false, kInstrumentFlash, nullptr, 'P', 'A', false,
     kBootromButtons},
    {KIND_MPEG4DECODER, "MPEG4DECODER", false, -1, false, true, false, kInstrumentFlash, nullptr, 'P', 'A', false,
     kDecoderButtons},
    {KIND_OSK742, "OSK742", false, 'F', true, false, false, kInstrumentFlash, &kOsk742Eeprom, 'P', 'A', false,
     kOsk742Buttons},
    {KIND_OSK740, "OSK740", false, 0x18, false, false, false, kInstrumentFlash, nullptr, 'P', 'A', false, kBootromButtons},
};

// What the commands do for a kind the table does not list.
const DeviceModel kUnlisted{-1, "?", false, 0x18, false, false, false, kInstrumentFlash, nullptr, 'P', 'A', false, kNoButtons};

} // namespace

// The kind is used directly as an array index, so each entry's position must equal its kind;
// negative or too-large kinds yield nullptr.
const DeviceModel* FindModel(int kind) { return kind >= 0 && kind < ModelCount() ? &kModels[kind] : nullptr; }

const DeviceModel& ModelOf(int kind)
{
    const DeviceModel* model = FindModel(kind);
    return model ? *model : kUnlisted;
}

const DeviceModel* FindModel(const std::string& name)
{
    for (const DeviceModel& model : kModels)
        if (name == model.name)
            return &model;
    return nullptr;
}

int ModelCount() { return static_cast<int>(std::size(kModels)); }

const char* FlashImageProblem(const FlashRules& rules, bool firmware, std::uintmax_t length)
{
    // A firmware image below the minimum, or a boot-ROM image above its area, is the wrong file,
    // so a boot-ROM length never reaches the second test. With kInstrumentFlash, 0x20000 bytes of
    // firmware pass and 0x100001 bytes are too large.
    if ((firmware && length < rules.firmwareMin) || (!firmware && length > rules.bootromMax))
        return "Wrong Programming-File";
    if (length > (firmware ? rules.firmwareMax : rules.bootromMax))
        return "File size too large to fit in Flash";
    return nullptr;
}

const char* EepromImageProblem(const EepromFacts& eeprom, std::uintmax_t length)
{
    // Only the exact length passes: for a 0x2000-byte EEPROM, 0x1FFF and 0x2001 bytes are both
    // refused.
    return length == eeprom.size ? nullptr : "Wrong Programming-File";
}

} // namespace tarvel
