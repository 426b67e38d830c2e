// A simulated measuring instrument (KELDA517, KELDA518, OSK740, OSK742) on
// its serial line. In its idle state it takes single command bytes:
//
//   0x18         update mode (not OSK742): answers one byte and falls silent,
//                then 'A' (firmware) or 'B' (boot area) starts an XMODEM receive
//   'F'          OSK742: erases its flash (a few seconds), then receives the firmware
//   0x12 / 'R'   sends the raw EEPROM (KELDA517/518 / OSK742)
//   0x05 / 'E'   receives a new EEPROM image by XMODEM (KELDA517/518 / OSK742)
//   0x13         sends its serial number: 0x02, the digits, 0x04
//   'N'          then 0x02, five characters, 0x04: sets the serial number
//   'P'          sends its calibration values (text, CR LF), then falls silent
//   'A'          sends its measurement protocol (text, CR LF), then falls silent
//
// After an XMODEM receive it prints report lines ended by CR LF and the line
// "Ready:", and keeps what it received. Options make it misbehave in the ways
// a test needs.
#pragma once

#include "sim/device_model.h"
#include "sim/timeline.h"
#include "sim/xmodem_receiver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class InstrumentKind { KELDA517, KELDA518, OSK740, OSK742 };

// The instrument's fixed properties.
struct InstrumentProfile {
    InstrumentKind kind;
    const char* name;
    std::size_t eepromSize;          // 0: no EEPROM commands
    std::uint8_t eepromReadCommand;  // meaningful when eepromSize > 0
    std::uint8_t eepromWriteCommand;
    bool eraseCommand;               // 'F' with an erase instead of 0x18 and an area byte
    std::uint32_t eraseMs;           // how long the erase takes
    std::uint32_t startRepeatMs;     // spacing of the repeated 'C'
    bool eotEcho;                    // echoes an EOT before acknowledging it
};

const InstrumentProfile& ProfileOf(InstrumentKind kind);
// Finds a model by its name ("KELDA517", ...), ignoring case; nullptr if unknown.
const InstrumentProfile* FindInstrumentProfile(const std::string& name);

// The memory areas an instrument keeps.
enum class Area { Firmware, Bootrom, Eeprom };
const char* AreaName(Area area);

struct InstrumentOptions {
    std::vector<std::uint8_t> eeprom;    // empty: a generated pattern of the model's size
    std::string serial = "10000";        // the digits it answers to 0x13
    std::optional<std::vector<std::uint8_t>> calibration; // unset: a generated report
    std::optional<std::vector<std::uint8_t>> protocol;    // unset: a generated report
    bool checksum = false;               // asks with NAK for the 8-bit sum instead of 'C'
    std::uint32_t eraseMs = 0;           // 0: the model's own time
    // Spacing of the repeated start signal; 0: the model's own. With checksum it is
    // at least 2000 ms, so that the tool's wait for two 'C' bytes (1000 ms reads)
    // times out before its sender listens for the NAK.
    std::uint32_t startRepeatMs = 0;
    std::uint32_t answerByte = 0x06;     // the answer to the update-mode byte
    bool trimFill = false;               // drop SUB and zeros that end the last block of firmware/boot area

    // Misbehaviours.
    bool silent = false;                 // never sends anything
    bool noStart = false;                // never asks for a transfer
    int cancelBlock = -1;                // cancels with CAN CAN at block N (0: when it would ask again)
    int nakBlock = 0;                    // NAKs block N once
    bool noReady = false;                // leaves out "Ready:"
    bool noEotAck = false;               // never acknowledges EOT
    long eepromCount = -1;               // sends only this many EEPROM bytes (-1: all)
    long corruptStored = -1;             // flips byte N of each EEPROM image it stores (-1: none)
    long corruptReadout = -1;            // flips byte N of its first EEPROM read-out only (-1: none)
    bool serialShort = false;            // leaves out the last digit of the serial number
    bool serialLetters = false;          // sends letters instead of digits
    bool noAnswerUpdate = false;         // ignores 0x18 / 'F'
    bool noAnswerEeprom = false;         // ignores the EEPROM read and write commands
    bool noAnswerSerial = false;         // ignores 0x13
    bool noAnswerCalibration = false;    // ignores 'P'
    bool noAnswerProtocol = false;       // ignores 'A' outside an update
};

class Instrument : public DeviceModel {
public:
    // Throws std::invalid_argument when a given EEPROM image has not the model's size.
    Instrument(InstrumentKind kind, InstrumentOptions options);
    ~Instrument() override;

    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override;
    void OnTime(std::uint64_t nowMs) override;
    std::uint64_t NextEventMs() const override;
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override;
    LineSettings Line() const override;
    std::string ModelName() const override;

    const InstrumentProfile& Profile() const { return m_profile; }
    // The last firmware / boot area received (empty until one was), and the EEPROM.
    const std::vector<std::uint8_t>& Memory(Area area) const;
    const std::string& Serial() const { return m_serial; }
    // How many transfers into each area completed.
    int Updates(Area area) const;
    // The generated EEPROM content of a model (what it holds without --eeprom).
    static std::vector<std::uint8_t> GeneratedEeprom(InstrumentKind kind);
    static std::vector<std::uint8_t> GeneratedReport(InstrumentKind kind, const std::string& serial, bool calibration);

    // Called when a transfer into an area has completed and replaced it.
    std::function<void(Area, const std::vector<std::uint8_t>&)> onStored;
    // Called when the 'N' sequence changed the serial number.
    std::function<void(const std::string&)> onSerialChanged;
    // One line about what the instrument did, for a log.
    std::function<void(const std::string&)> onEvent;

private:
    enum class State { Idle, AwaitArea, Erasing, Receiving, SerialStx, SerialChars, SerialEnd, Quiet };

    void OnByte(std::uint8_t b, std::uint64_t now);
    void OnIdleByte(std::uint8_t b, std::uint64_t now);
    void OnSerialByte(std::uint8_t b, std::uint64_t now);
    void StartReceive(Area area, std::uint64_t now);
    void OnReceiveEnd(XmodemReceiver::Status status);
    void Report(std::uint64_t now, const std::vector<std::string>& lines);
    void Send(std::uint64_t at, std::vector<std::uint8_t> bytes);
    void Send(std::uint64_t at, const std::string& text);
    void Enter(State state, std::uint64_t now, std::uint32_t timeoutMs);
    void EnterQuiet(std::uint64_t now);
    void Event(const std::string& text);
    std::vector<std::uint8_t> SerialReply() const;

    const InstrumentProfile& m_profile;
    InstrumentOptions m_opt;
    Timeline m_tl;
    XmodemReceiver m_rx{m_tl};
    State m_state = State::Idle;
    int m_stateTimer = 0;
    Area m_area = Area::Firmware;
    std::vector<std::uint8_t> m_memory[3];
    int m_updates[3] = {0, 0, 0};
    std::string m_serial;
    std::string m_newSerial;
    std::uint64_t m_now = 0;
    int m_readouts = 0;
};

} // namespace sim
