#include "desktop/console/log_follower.h"

#include <cstddef>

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

} // namespace

std::vector<std::string> LogFollower::Update(const std::string& text)
{
    std::vector<std::string> lines;
    std::string tail;
    Split(text, lines, tail);
    std::size_t common = 0;
    while (common < lines.size() && common < m_lines.size() && lines[common] == m_lines[common])
        ++common;
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(common), lines.end());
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
