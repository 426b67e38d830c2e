/*
 * The value is built in a 64-bit accumulator that stops growing just past the 32-bit range, so the
 * clamp at the end needs no overflow checks. SerialDigits then range-checks that value.
 */
#include "operations/sernum.h"

#include <limits>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

namespace tarvel {

std::int32_t DecimalValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Once value passes 2147483648, the remaining digits are skipped, so the accumulator stays far
    // inside 64 bits. "-2147483648" still negates to exactly INT32_MIN and is not clamped.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value <= kLimit)
            value = value * 10 + (text[i] - '0');
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> SerialDigits(std::string_view text)
{
    std::int32_t const n = DecimalValue(text);
    // A clamped value, such as INT32_MAX from "99999999999", falls outside the range and is
    // refused too.
    if (n < kSerialMin || n > kSerialMax)
        return std::nullopt;
    return std::to_string(n);
}

} // namespace tarvel
