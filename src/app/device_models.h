// What each device model is: its name, the bytes that start its updates and
// read-outs, its EEPROM, the lengths its image files may have and the command
// buttons the window shows for it. The window, the commands and tarvel-cli
// read these facts here; a new model is one more entry in device_models.cpp.
#pragma once

#include <cstdint>
#include <string>

// Device models, as the device list and the commands number them
// (CTarvelDlg::DeviceKind).
enum : int {
    KIND_KELDA517 = 0,
    KIND_KELDA518 = 1,
    KIND_MPEG2DECODER = 2,
    KIND_MPEG4DECODER = 3,
    KIND_OSK742 = 4,
    KIND_OSK740 = 5,
};

namespace tarvel {

// An EEPROM the tool can save and write back. Its image files are raw and
// exactly size bytes long.
struct EepromFacts {
    std::uint32_t size;
    std::uint8_t readCommand;  // the instrument sends its EEPROM
    std::uint8_t writeCommand; // the instrument takes an image with XMODEM-1K
};

// The lengths of the flash images an update accepts, in bytes.
struct FlashRules {
    std::uint32_t firmwareMin;
    std::uint32_t firmwareMax;
    std::uint32_t bootromMax;
};

// The command buttons shown (true) or hidden (false) for a model. "Update
// Firmware", "EXIT" and "ABOUT" are always shown.
struct ModelButtons {
    bool updateBootrom;
    bool readEeprom;
    bool updateEeprom;
    bool calibration;
    bool measProtocol;
    bool editSerialnumber;
    bool updateLinux;
    // Selecting the model leaves "EditSerialnumber" as it is.
    bool keepsSerialnumberButton;
};

struct DeviceModel {
    int kind;
    const char* name; // in the device list, on tarvel-cli's command line
    // The device list offers the model (its entry index is its kind).
    bool inDeviceList;
    // Sent before a firmware or boot-ROM update to put the device into
    // update mode; -1: none.
    int updateModeByte;
    // The update byte makes the instrument erase its flash at once: the tool
    // waits the erase out, and there is no answer to the byte to wait for.
    bool updateByteErasesFlash;
    // "Update Firmware" downloads the decoder's root file system instead.
    bool firmwareButtonLoadsRootFs;
    // After each EOT the instrument sends one byte of its own, which the
    // XMODEM-1K sender reads away before the answer.
    bool byteAfterEot;
    FlashRules flash;
    const EepromFacts* eeprom; // nullptr: no EEPROM that the tool knows
    // The command bytes that ask for the calibration values and the measurement protocol.
    std::uint8_t calibrationCommand;
    std::uint8_t measProtocolCommand;
    // The reports' default file name is the instrument's serial number
    // ("51734.txt"), asked for before the file dialog; otherwise none.
    bool reportNamedBySerial;
    ModelButtons buttons;
};

// The model numbered kind, or nullptr for a number that names none.
const DeviceModel* FindModel(int kind);
// The model numbered kind; a number that names none gets what the commands
// do for any model (update byte 0x18, no EEPROM, no buttons).
const DeviceModel& ModelOf(int kind);
// The model called name (upper case, as listed), or nullptr.
const DeviceModel* FindModel(const std::string& name);
// How many models there are; they are numbered 0 to ModelCount() - 1.
int ModelCount();

// The box text that refuses a flash image of length bytes ("Wrong
// Programming-File", "File size too large to fit in Flash"), or nullptr when
// the update takes it. firmware: the firmware area, else the boot ROM.
const char* FlashImageProblem(const FlashRules& rules, bool firmware, std::uintmax_t length);
// The box text that refuses an EEPROM image of length bytes, or nullptr.
const char* EepromImageProblem(const EepromFacts& eeprom, std::uintmax_t length);

} // namespace tarvel
