// What the commands that send a file to an instrument with XMODEM-1K (Update
// EEPROM, Update Firmware, Update Bootrom) share: loading the file into the
// dialog's transfer buffer, starting the worker with its progress elements,
// the worker's wait for the start signal, the XMODEM-1K send
// (CTarvelDlg::XmodemSend, defined with them) and its report to the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CSerialPort;
class CTarvelDlg;

namespace tarvel::upload {

// A command's rule for the length of its file: the box text that refuses the
// length, or nullptr to accept it.
using LengthRule = std::function<const char*(std::uintmax_t length)>;

// Clears the log, asks for a .bin file with filter and logs "Loading File:
// <name>". Then reads the file into a new m_transferBuffer of capacity bytes,
// m_transferSize being its length. capacity must hold every length the rule
// accepts. Shows "Can't open File" when the file cannot be opened or measured,
// the rule's text when it refuses the length and "Error reading file" when
// fewer bytes come; then, or when the user cancels, returns false with no
// buffer held.
bool LoadFile(CTarvelDlg& dlg, const char* filter, std::uint32_t capacity, const LengthRule& rule);

// Logs "Sending Data...", shows the progress elements, disables the command
// set, sets the bar over m_transferSize and starts worker(&dlg). When the
// worker cannot start, the dialog goes back to idle and frees the buffer.
void StartWorker(CTarvelDlg& dlg, void (*worker)(void*));

// Bounds of a wait for an instrument's bytes: each byte within byteWaitMs,
// at most maxBytes of them.
struct ReplyBounds {
    std::uint32_t byteWaitMs;
    int maxBytes;
};

// Reads an instrument's bytes until one read times out or a bound is used up;
// only the last two bytes are kept.
class ReplyReader {
public:
    ReplyReader(CSerialPort& port, const ReplyBounds& bounds);

    // One byte; false on a time-out or once a bound is used up.
    bool Next();
    int Count() const { return m_count; }
    bool Exhausted() const { return m_exhausted; }
    bool LastTwoAre(std::uint8_t b) const { return m_count >= 2 && m_last[0] == b && m_last[1] == b; }

private:
    CSerialPort& m_port;
    ReplyBounds m_bounds;
    int m_count = 0;
    bool m_exhausted = false;
    std::uint8_t m_last[2] = {0, 0};
};

// Waits for the start signal "CC". False only when not a single byte came (no
// contact); a pause or a used-up bound after some bytes leaves the start to
// the sender, which waits for 'C' or NAK itself.
bool WaitForStartSignal(CSerialPort& port, const ReplyBounds& bounds);

// Posts NOTIFY_LOG_LINE with a copy of line for the dialog's log.
void PostLogLine(CTarvelDlg& dlg, const std::string& line);

// The worker's end without contact: posts NOTIFY_COM_ERROR and
// NOTIFY_UPLOAD_FINISHED, after the system's reason as a log line when the
// wait that came before it on this thread ended on a failed read.
void ReportNoContact(CTarvelDlg& dlg);

// Sends the transfer buffer with XMODEM-1K, posts NOTIFY_UPDATE_OK or
// NOTIFY_UPDATE_ERROR with the sender's result, then NOTIFY_UPLOAD_FINISHED,
// after which the dialog frees the buffer.
void SendAndReport(CTarvelDlg& dlg);

} // namespace tarvel::upload
