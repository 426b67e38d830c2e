// How a serial number is read from an instrument's reply or a typed text, and
// the five digits that are sent for it.
#include "operations/sernum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// The cases show how the value is found. Leading blanks and tabs are skipped, one sign is taken,
// and reading stops at the first non-digit. Text with no digits gives 0. A value outside int32
// saturates, so "2147483648", one past the maximum, gives INT32_MAX.
TEST(SerialText, DecimalValueReadsLikeTheCLibrary)
{
    struct Case {
        const char* text;
        std::int32_t value;
    };
    for (auto c : {
             Case{"10000", 10000},
             Case{"  \t42x", 42},
             Case{"+17", 17},
             Case{"-17", -17},
             Case{"007", 7},
             Case{"ABCDE", 0},
             Case{"", 0},
             Case{"- 5", 0},
             Case{"9999999999", INT32_MAX}, // ten digits: clamped, never wrapped
             Case{"-9999999999", INT32_MIN},
             Case{"2147483648", INT32_MAX},
             Case{"-2147483648", INT32_MIN},
         })
        EXPECT_EQ(tarvel::DecimalValue(c.text), c.value) << '"' << c.text << '"';
}

// The text is first reduced to its decimal value. Only a value from 10000 to 99999 gives digits,
// and those are the value's own five. So "012345" has the value 12345 and sends "12345", while
// "100000" is one above the range and gives nullopt.
TEST(SerialText, SendsTheFiveDigitsOfAnyTextWhoseValueIsInRange)
{
    struct Case {
        const char* text;
        std::optional<std::string> sent;
    };
    for (auto c : {
             Case{"12345", "12345"},
             Case{"10000", "10000"},
             Case{"99999", "99999"},
             Case{" 12345", "12345"},
             Case{"+12345", "12345"},
             Case{"012345", "12345"},
             Case{"12345abc", "12345"},
             Case{"9999", std::nullopt},
             Case{"100000", std::nullopt},
             Case{"-12345", std::nullopt},
             Case{"", std::nullopt},
             Case{"abc", std::nullopt},
         })
        EXPECT_EQ(tarvel::SerialDigits(c.text), c.sent) << '"' << c.text << '"';
}

} // namespace
