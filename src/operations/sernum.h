// The instruments' five-digit serial number as text: how a reply or a typed
// number is read, and the five digits that are sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// The lowest and highest serial numbers an instrument takes.
constexpr long kSerialMin = 10000;
constexpr long kSerialMax = 99999;

// The decimal value at the start of text, read like strtol: leading white
// space skipped, an optional sign, then digits up to the first non-digit;
// 0 when there are no digits. Values beyond the 32-bit range are clamped to
// INT32_MIN / INT32_MAX.
std::int32_t DecimalValue(std::string_view text);

// The five digits to send for a typed serial number: the number the text
// stands for (DecimalValue) when it lies in kSerialMin..kSerialMax, so that
// " 12345", "+12345", "012345" and "12345abc" all give "12345"; nothing when
// the value is out of range.
std::optional<std::string> SerialDigits(std::string_view text);

} // namespace tarvel
