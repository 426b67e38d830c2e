// Pure pieces of the Win32 desktop that need no Windows headers: the
// in-memory dialog template built from our template data, the open-file
// dialog's filter string, and text in the UTF-16 that the Windows controls
// hold (the framework keeps UTF-8 with "\r\n" line ends, as the edit control does).
#pragma once

#include "framework/dialog_template.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fw::win32 {

// Class atoms of the predefined controls, as a dialog template names them.
constexpr std::uint16_t kButtonAtom = 0x0080;
constexpr std::uint16_t kEditAtom = 0x0081;
constexpr std::uint16_t kStaticAtom = 0x0082;
constexpr std::uint16_t kComboBoxAtom = 0x0085;
constexpr const char16_t* kProgressClass = u"msctls_progress32";
constexpr DWORD WS_CHILD = 0x40000000u;

// The template as DLGTEMPLATE and DLGITEMTEMPLATE records for
// CreateDialogIndirectParam: the caption, the font (DS_SETFONT), every
// control with its style (WS_CHILD added), rectangle in dialog units and
// identifier, each item starting on a DWORD boundary. The dialog itself is
// created hidden (WS_VISIBLE taken out): it is shown once OnInitDialog has run.
// Icon controls carry no image; the desktop sets it.
std::vector<std::uint32_t> DialogTemplateRecords(const DialogTemplate& tpl);

// "Name(.ext)|*.ext|Other|*.*|" to the open-file dialog's pairs of
// zero-terminated strings, ended by an empty string. Empty for no filter.
std::u16string FileFilterPairs(const std::string& filter);

std::u16string ToUtf16(const std::string& utf8);
std::string FromUtf16(const std::u16string& utf16);
// An offset into the UTF-8 text as an offset into its UTF-16 form, and back
// (both clamped to the text).
int Utf16Offset(const std::string& utf8, int byteOffset);
int Utf8Offset(const std::string& utf8, int utf16Offset);

} // namespace fw::win32
