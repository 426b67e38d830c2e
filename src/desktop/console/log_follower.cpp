#include "desktop/console/log_follower.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace fw {
namespace {

void Split(const std::string& text, std::vector<std::string>& lines, std::string& tail)
{
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text, start, end - start);
        start = nl + 1;
    }
    tail = text.substr(start);
}

// The lines of now[from, to) that are not in a longest common subsequence
// with before[bfrom, bto), in order.
std::vector<std::string> Unmatched(const std::vector<std::string>& before, std::size_t bfrom, std::size_t bto,
                                   const std::vector<std::string>& now, std::size_t from, std::size_t to)
{
    std::size_t const n = to - from, m = bto - bfrom;
    // lcs[i][j]: the longest common subsequence of now[from+i..) and before[bfrom+j..).
    std::vector<std::vector<std::uint32_t>> lcs(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = now[from + i] == before[bfrom + j] ? lcs[i + 1][j + 1] + 1
                                                           : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<std::string> fresh;
    std::size_t i = 0, j = 0;
    while (i < n) {
        if (j < m && now[from + i] == before[bfrom + j]) {
            ++i;
            ++j;
        } else if (j < m && lcs[i][j + 1] >= lcs[i + 1][j]) {
            ++j;
        } else {
            fresh.push_back(now[from + i]);
            ++i;
        }
    }
    return fresh;
}

} // namespace

std::vector<std::string> LogFollower::Update(const std::string& text)
{
    std::vector<std::string> lines;
    std::string tail;
    Split(text, lines, tail);
    // Most updates append at the end or repeat the text: only the part
    // between the common beginning and the common end needs comparing.
    std::size_t head = 0;
    while (head < lines.size() && head < m_lines.size() && lines[head] == m_lines[head])
        ++head;
    std::size_t end = lines.size(), oldEnd = m_lines.size();
    while (end > head && oldEnd > head && lines[end - 1] == m_lines[oldEnd - 1]) {
        --end;
        --oldEnd;
    }
    std::vector<std::string> fresh = Unmatched(m_lines, head, oldEnd, lines, head, end);
    m_lines = std::move(lines);
    m_tail = std::move(tail);
    return fresh;
}

std::vector<std::string> LogFollower::Finish()
{
    std::vector<std::string> rest;
    if (!m_tail.empty()) {
        m_lines.push_back(m_tail);
        rest.push_back(std::move(m_tail));
        m_tail.clear();
    }
    return rest;
}

} // namespace fw
