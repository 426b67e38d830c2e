// The in-memory dialog templates that the Win32 desktop hands to the dialog
// manager, read back record by record; the open-file dialog's filter pairs;
// text offsets between the framework's UTF-8 and the controls' UTF-16.
#include "app/resources.h"
#include "desktop/win32/win32_layout.h"

#include <gtest/gtest.h>

using namespace fw::win32;
using namespace std::string_literals;

namespace {

// Reads DLGTEMPLATE / DLGITEMTEMPLATE records as the dialog manager does.
class Reader {
public:
    // Splits each 32-bit record into two words, low half first, matching the little-endian memory
    // the dialog manager reads.
    explicit Reader(const std::vector<std::uint32_t>& records)
    {
        for (std::uint32_t d : records) {
            m_words.push_back(static_cast<std::uint16_t>(d & 0xFFFF));
            m_words.push_back(static_cast<std::uint16_t>(d >> 16));
        }
    }
    // .at() throws when a template ends early, so a short record fails the test instead of reading
    // garbage.
    std::uint16_t Word() { return m_words.at(m_pos++); }
    // The low word comes first, as in memory.
    std::uint32_t Dword()
    {
        std::uint32_t lo = Word();
        return lo | (std::uint32_t(Word()) << 16);
    }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
    // Reads up to and including the 0 terminator; an empty string is the single word 0.
    std::u16string Text()
    {
        std::u16string s;
        for (std::uint16_t w; (w = Word()) != 0;)
            s += static_cast<char16_t>(w);
        return s;
    }
    // A class or title: an ordinal (0xFFFF, n) as "#n", else the text.
    std::u16string NameOrOrdinal()
    {
        if (m_words.at(m_pos) == 0xFFFF) {
            ++m_pos;
            return u"#" + ToUtf16(std::to_string(Word()));
        }
        return Text();
    }
    void AlignToDword()
    {
        // Positions count 16-bit words, so an odd position is halfway through a DWORD. Each item
        // template must start on a DWORD boundary, and the skipped word must be zero.
        if (m_pos % 2) {
            EXPECT_EQ(Word(), 0) << "padding";
        }
    }
    std::size_t Position() const { return m_pos; }
    std::size_t Size() const { return m_words.size(); }

private:
    std::vector<std::uint16_t> m_words;
    std::size_t m_pos = 0;
};

// The predefined class atoms: 0x80 button, 0x81 edit, 0x82 static (also used for icons), 0x85
// combo box. The progress bar has no atom and is named by its class string.
std::u16string ClassOf(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton: return u"#128";
    case ControlKind::Edit: return u"#129";
    case ControlKind::Static:
    case ControlKind::Icon: return u"#130";
    case ControlKind::ComboBox: return u"#133";
    case ControlKind::Progress: return u"msctls_progress32";
    }
    // Reached only for a kind outside the switch; "?" matches no class that is read.
    return u"?";
}

} // namespace

TEST(Win32Layout, TemplatesReadBackAsTheDialogManagerReadsThem)
{
    for (const DialogTemplate& tpl : {MainDialogTemplate(), AboutDialogTemplate(), SerialNumberDialogTemplate()}) {
        SCOPED_TRACE(tpl.id);
        Reader r(DialogTemplateRecords(tpl));
        // The dialog is created hidden and shown after OnInitDialog; the font is always set.
        EXPECT_EQ(r.Dword(), (tpl.style & ~WS_VISIBLE) | DS_SETFONT);
        EXPECT_EQ(r.Dword(), tpl.exStyle);
        // ASSERT rather than EXPECT, because the control loop below reads exactly this many items.
        ASSERT_EQ(r.Word(), tpl.controls.size());
        // x and y are read only to move past them.
        r.Short(); // x, y
        r.Short();
        EXPECT_EQ(r.Short(), tpl.cx);
        EXPECT_EQ(r.Short(), tpl.cy);
        // An empty menu or class is a single zero word.
        EXPECT_EQ(r.NameOrOrdinal(), u""); // menu
        EXPECT_EQ(r.NameOrOrdinal(), u""); // class
        EXPECT_EQ(r.Text(), ToUtf16(tpl.caption));
        // The point size and typeface that DS_SETFONT makes the header carry.
        EXPECT_EQ(r.Word(), 8);
        EXPECT_EQ(r.Text(), u"MS Sans Serif");
        for (const ControlTemplate& c : tpl.controls) {
            SCOPED_TRACE(c.id);
            r.AlignToDword();
            // WS_CHILD is added to every control's style, and the extended style is 0.
            EXPECT_EQ(r.Dword(), c.style | WS_CHILD);
            EXPECT_EQ(r.Dword(), 0u);
            EXPECT_EQ(r.Short(), c.x);
            EXPECT_EQ(r.Short(), c.y);
            EXPECT_EQ(r.Short(), c.cx);
            EXPECT_EQ(r.Short(), c.cy);
            EXPECT_EQ(r.Word(), static_cast<std::uint16_t>(c.id));
            EXPECT_EQ(r.NameOrOrdinal(), ClassOf(c.kind));
            // An icon control carries no text.
            EXPECT_EQ(r.NameOrOrdinal(), c.kind == ControlKind::Icon ? u"" : ToUtf16(c.text));
            EXPECT_EQ(r.Word(), 0); // no creation data
        }
        // After the last item's padding, every word must have been read, so the records carry no
        // trailing data.
        r.AlignToDword();
        EXPECT_EQ(r.Position(), r.Size());
    }
}

// '|' separates name and pattern; the result is NUL-separated and ends with an extra NUL. Doubled
// trailing bars still give one end marker, and input with no '|', or empty input, gives an empty
// string.
TEST(Win32Layout, FilterStringsBecomePairsEndedByAnEmptyString)
{
    struct Case {
        std::string filter;
        std::u16string want;
    };
    const Case cases[] = {
        {"Firmware(.bin)|*.bin|", u"Firmware(.bin)\0*.bin\0\0"s},
        {"Text(.txt)|*.txt|All|*.*||", u"Text(.txt)\0*.txt\0All\0*.*\0\0"s},
        {"Images|*.bin;*.img|", u"Images\0*.bin;*.img\0\0"s},
        {"Broken", u""},
        {"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileFilterPairs(c.filter), c.want) << c.filter;
}

TEST(Win32Layout, TextAndOffsetsBetweenUtf8AndUtf16)
{
    // ü is two bytes in UTF-8 but one unit in UTF-16, and U+1F50C is four bytes in UTF-8 and a
    // surrogate pair of two units.
    std::string const text = "Inf&o \xC3\xBC" "ber\r\n\xF0\x9F\x94\x8C!"; // ü, then a character beyond 16 bits
    std::u16string const wide = ToUtf16(text);
    EXPECT_EQ(wide, u"Inf&o \u00FCber\r\n\U0001F50C!");
    EXPECT_EQ(FromUtf16(wide), text);
    struct Offsets {
        int utf8, utf16;
    };
    // Bytes: "Inf&o " 0-5, ü 6-7, "ber" 8-10, CR 11, LF 12, plug 13-16, '!' 17, end 18. Units: ü
    // 6, "ber" 7-9, CR 10, LF 11, plug 12-13, '!' 14, end 15. So byte 8 is unit 7 and byte 17 is
    // unit 14.
    for (auto [utf8, utf16] : {Offsets{0, 0}, {6, 6}, {8, 7}, {11, 10}, {13, 12}, {17, 14}, {18, 15}})
        EXPECT_EQ(Utf16Offset(text, utf8), utf16) << utf8;
    for (auto [utf8, utf16] : {Offsets{0, 0}, {8, 7}, {13, 12}, {17, 14}, {18, 15}})
        EXPECT_EQ(Utf8Offset(text, utf16), utf8) << utf16;
    // Offsets past either end clamp: 99 gives the 15-unit length, and -1 gives 0.
    EXPECT_EQ(Utf16Offset(text, 99), 15); // clamped to the text
    EXPECT_EQ(Utf8Offset(text, -1), 0);
}
