// What the read-outs that receive on the user-interface thread (the EEPROM,
// the calibration values and the measurement protocol) share: the busy state
// with its progress elements, receiving the block (CTarvelDlg::ReceiveBlock,
// defined with them) and storing what arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CTarvelDlg;

namespace tarvel::download {

// The percentage field's text: the percentage right-aligned in three
// characters, a blank, '%' ("  0 %", " 42 %", "100 %").
std::string PercentText(std::uint64_t percent);

// Disables CommandBusySet, sets the status line to "Download Progress" and
// shows the progress bar and the status line, and the percentage field too
// when showPercent; repaints at once.
void Begin(CTarvelDlg& dlg, bool showPercent);

// Back to idle: enables CommandBusySet, hides the progress elements, puts the
// bar and the percentage back to 0 and leaves the log empty.
void End(CTarvelDlg& dlg);

// Writes the n bytes whole to path (atomic_file.h). On success appends
// "Data stored in file: <name>\r\n" to the log, repaints and returns true.
// On failure logs the system's reason, shows "Can't open File" and returns
// false; an existing file of that name is then left as it was.
bool Store(CTarvelDlg& dlg, const std::string& path, const std::string& name, const std::uint8_t* data,
           std::size_t n);

} // namespace tarvel::download
