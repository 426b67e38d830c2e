/*
 * Turns template data into the words Windows reads as an in-memory dialog template, converts an
 * open-file filter string, and converts text and offsets between UTF-8 and UTF-16. Writer collects
 * 16-bit words and packs them into little-endian DWORDs. DialogTemplateRecords writes the dialog
 * header, caption and font, then each control through Item, which aligns to a DWORD boundary
 * first. The offset functions go through ToUtf16 and FromUtf16, so their results follow the same
 * decoding rules as those.
 */
#include "desktop/win32/win32_layout.h"

#include <algorithm>

namespace fw::win32 {
namespace {

// Builds the records 16 bits at a time; Align keeps the next item on a DWORD boundary.
class Writer {
public:
    void Word(std::uint16_t w) { m_words.push_back(w); }
    void Dword(std::uint32_t d)
    {
        // Low word first, matching the little-endian layout of Records.
        Word(static_cast<std::uint16_t>(d & 0xFFFF));
        Word(static_cast<std::uint16_t>(d >> 16));
    }
    void Text(const std::string& utf8)
    {
        for (char16_t c : ToUtf16(utf8))
            Word(c);
        Word(0);
    }
    void Text(const char16_t* text)
    {
        for (; *text; ++text)
            Word(*text);
        Word(0);
    }
    void Align()
    {
        // Two words make a DWORD, so an odd count gets one zero word of padding; 13 words become
        // 14.
        if (m_words.size() % 2)
            Word(0);
    }
    std::size_t Size() const { return m_words.size(); }
    void Patch(std::size_t at, std::uint16_t w) { m_words[at] = w; }
    std::vector<std::uint32_t> Records()
    {
        // Padding first guarantees every word has a partner in the output.
        Align();
        std::vector<std::uint32_t> out(m_words.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = m_words[2 * i] | (std::uint32_t(m_words[2 * i + 1]) << 16); // little-endian, as Windows reads it
        return out;
    }

private:
    std::vector<std::uint16_t> m_words;
};

// Coordinates are signed in the template, so negatives wrap; -1 is written as 0xFFFF.
std::uint16_t Short(int v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); }

void Item(Writer& w, const ControlTemplate& c)
{
    w.Align();
    w.Dword(c.style | WS_CHILD);
    w.Dword(0); // extended style
    w.Word(Short(c.x));
    w.Word(Short(c.y));
    w.Word(Short(c.cx));
    w.Word(Short(c.cy));
    // The control id is stored in 16 bits and higher bits are dropped.
    w.Word(static_cast<std::uint16_t>(c.id));
    switch (c.kind) {
    // 0xFFFF followed by an atom names a predefined class; the progress bar has no atom and is
    // named by its class string.
    case ControlKind::PushButton: w.Word(0xFFFF); w.Word(kButtonAtom); break;
    case ControlKind::Edit: w.Word(0xFFFF); w.Word(kEditAtom); break;
    case ControlKind::ComboBox: w.Word(0xFFFF); w.Word(kComboBoxAtom); break;
    case ControlKind::Static:
    case ControlKind::Icon: w.Word(0xFFFF); w.Word(kStaticAtom); break;
    case ControlKind::Progress: w.Text(kProgressClass); break;
    }
    // An icon control's text is left empty; the desktop sets its image after creation.
    w.Text(c.kind == ControlKind::Icon ? std::string() : c.text);
    w.Word(0); // no creation data
}

// Length of the UTF-8 sequence that starts with byte b (1 for a stray byte).
int SequenceLength(unsigned char b)
{
    // Lead bytes F8 to FF and E0 to EF give 1 and 3; continuation bytes 80 to BF fall through to
    // 1.
    if (b >= 0xF0 && b < 0xF8)
        return 4;
    if (b >= 0xE0)
        return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::vector<std::uint32_t> DialogTemplateRecords(const DialogTemplate& tpl)
{
    Writer w;
    // DS_SETFONT is what makes Windows read the point size and font name that follow the caption.
    w.Dword((tpl.style & ~WS_VISIBLE) | DS_SETFONT);
    w.Dword(tpl.exStyle);
    w.Word(static_cast<std::uint16_t>(tpl.controls.size()));
    w.Word(0); // x, y: placed by the desktop
    w.Word(0);
    w.Word(Short(tpl.cx));
    w.Word(Short(tpl.cy));
    w.Word(0); // no menu
    w.Word(0); // the dialog class
    w.Text(tpl.caption);
    w.Word(static_cast<std::uint16_t>(tpl.fontPoints));
    w.Text(tpl.fontName);
    for (const auto& c : tpl.controls)
        Item(w, c);
    return w.Records();
}

std::u16string FileFilterPairs(const std::string& filter)
{
    std::u16string out;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Only text ending in a bar counts, so anything after the last bar is dropped.
    // "Bin|*.bin|All|*.*|" gives four parts, and a leftover odd part is ignored.
    for (std::size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break; // "||" ends the list
        out += ToUtf16(parts[i]) + u'\0' + ToUtf16(parts[i + 1]) + u'\0';
    }
    // The list's final empty string; with no pairs the result stays empty.
    if (!out.empty())
        out += u'\0';
    return out;
}

std::u16string ToUtf16(const std::string& utf8)
{
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = static_cast<unsigned char>(utf8[i]);
        int n = SequenceLength(b);
        // A sequence cut short by the end of the text is taken as one byte.
        if (i + n > utf8.size())
            n = 1;
        // The lead byte keeps its payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
        // A stray byte keeps its value, so 0x80 becomes U+0080.
        char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Above the BMP a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string FromUtf16(const std::u16string& utf16)
{
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Only a high surrogate followed by a low one combines; a lone surrogate is encoded as a
        // three-byte sequence.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

int Utf16Offset(const std::string& utf8, int byteOffset)
{
    // A byte offset inside a sequence counts the leftover bytes one unit each; byte 1 of "é" gives
    // 1.
    int const end = std::clamp(byteOffset, 0, static_cast<int>(utf8.size()));
    return static_cast<int>(ToUtf16(utf8.substr(0, static_cast<std::size_t>(end))).size());
}

int Utf8Offset(const std::string& utf8, int utf16Offset)
{
    std::u16string const wide = ToUtf16(utf8);
    int const end = std::clamp(utf16Offset, 0, static_cast<int>(wide.size()));
    // The UTF-16 prefix is re-encoded and measured; unit 2 of "aé" gives byte 3.
    return static_cast<int>(FromUtf16(wide.substr(0, static_cast<std::size_t>(end))).size());
}

} // namespace fw::win32
