// Follows the text of a log control and tells which of its lines are new.
//
// A log grows by appended lines, but it is also rewritten whole: a dialog
// that pushes its data exchange sets the log back to the text its member
// holds, dropping lines appended since, and a receive loop replaces the whole
// log with one counter line after another. The new lines of a text are those
// that are not part of the longest line-for-line common subsequence with the
// text seen before: so a rewrite back to an earlier state prints nothing, a
// replaced line prints once, a line inserted anywhere prints alone, and two
// equal lines appended together print twice.
#pragma once

#include <string>
#include <vector>

namespace fw {

class LogFollower {
public:
    // The log now holds text; returns its complete lines (without their line
    // ends, CR LF or LF) that are new, in order.
    std::vector<std::string> Update(const std::string& text);
    // The log's last line when it has no line end yet and was never returned;
    // returns it once.
    std::vector<std::string> Finish();

private:
    std::vector<std::string> m_lines; // complete lines of the text seen last
    std::string m_tail;               // its unterminated last line
};

} // namespace fw
