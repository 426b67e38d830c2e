// The simulated MPEG-4 decoder board with its download adapter, at 115200 8N1.
//
// Freshly powered it waits for '1'; then it receives a program by YMODEM. If
// that is "serial_bootloader.bin" and equals the boot-loader image built into
// the tool, the download program runs: it prints its menu (last line
// "x. Exit"), takes the choice "5", a flash address in hexadecimal and Enter,
// and receives the image by YMODEM. The image is kept (and written whole to
// imageOut, with a sidecar imageOut + ".info" telling the address, the menu
// answers and block 0's name and size).
#pragma once

#include "sim/device_model.h"
#include "sim/ymodem_receiver.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct DecoderBoardOptions {
    bool streaming = false;         // ask for both batches with 'G' instead of 'C'
    bool nakStart = false;          // ask with NAK (8-bit sums) instead
    bool neverStart = false;        // misbehaviour: never starts the first batch
    bool noMenu = false;            // misbehaviour: the download program prints nothing
    bool menuTrailingBlank = false; // misbehaviour: the menu ends with "x. Exit " (a blank)
    bool cancel = false;            // misbehaviour: cancels the image batch at its first data block
    std::string imageOut;           // where the received image is written; empty: kept in memory only
    std::uint32_t startIntervalMs = 1000; // start character repeated this often
    std::FILE* log = stdout;              // one line per event; nullptr: quiet
};

class DecoderBoard : public DeviceModel {
public:
    enum class Phase { WaitForOne, BootLoader, Menu, Image, Done, Dead };

    explicit DecoderBoard(DecoderBoardOptions options = {});

    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override;
    void OnTime(std::uint64_t nowMs) override;
    std::uint64_t NextEventMs() const override;
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override;
    LineSettings Line() const override { return {115200, 8, 'N', 1}; }
    std::string ModelName() const override { return "MPEG4DECODER"; }

    // ---- what the board saw
    Phase GetPhase() const { return m_phase; }
    bool BootLoaderAccepted() const { return m_bootLoaderOk; }
    // Every byte received while the download program's menu was active.
    const std::string& MenuAnswers() const { return m_menuAnswers; }
    std::uint32_t Address() const { return m_address; }
    const YmodemReceiver& ImageReceiver() const { return m_imageRx; }

    // The menu the download program prints, each line ended by CR LF.
    static std::string MenuText(bool trailingBlank);

private:
    void Say(const std::string& text, std::uint64_t atMs);
    void Log(const char* format, ...) const;
    void Pump(std::uint64_t nowMs);
    void OnBootLoaderDone(std::uint64_t nowMs);
    void OnMenuLine(const std::string& line, std::uint64_t nowMs);
    void OnImageDone();
    void WriteRecord() const;
    YmodemReceiver::Options ReceiverOptions() const;

    DecoderBoardOptions m_options;
    Phase m_phase = Phase::WaitForOne;
    YmodemReceiver m_bootRx;
    YmodemReceiver m_imageRx;
    bool m_bootLoaderOk = false;
    bool m_imageReported = false;

    enum class MenuStep { Choice, Address, Enter } m_menuStep = MenuStep::Choice;
    std::string m_line;
    bool m_lastWasCr = false;
    std::string m_menuAnswers;
    std::uint32_t m_address = 0;

    std::vector<std::uint8_t> m_ready;
    std::vector<std::pair<std::uint64_t, std::string>> m_scheduled; // in time order
};

} // namespace sim
