/*
 * Writes each console event, port listing, error and final result as a single-line JSON object on
 * the given stream. Every public method builds an ordered object and passes its dump to Emit,
 * which serialises writers with a mutex so that lines from different threads never interleave.
 */
#include "cli/json_events.h"

#include "cli/cli_run.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

using Json = nlohmann::ordered_json; // the keys in the order written, "event" first

// Indent -1 gives compact output on one line, and the replace handler puts U+FFFD in place of
// invalid UTF-8 instead of throwing.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

void JsonEvents::Emit(const std::string& line)
{
    std::lock_guard lock(m_lock);
    // The stream is flushed after every line so that a reading script sees each event as soon as
    // it happens, not when a buffer fills.
    m_out << line << '\n' << std::flush;
}

void JsonEvents::LogLine(const std::string& text) { Emit(Dump({{"event", "log"}, {"text", text}})); }

void JsonEvents::Box(const std::string& caption, const std::string& text)
{
    Emit(Dump({{"event", "box"}, {"caption", caption}, {"text", text}}));
}

void JsonEvents::Progress(long long pos, long long low, long long high)
{
    // Progress is relative to low: pos 1500, low 500 and high 2500 give bytes 1000 and total 2000.
    Emit(Dump({{"event", "progress"}, {"bytes", pos - low}, {"total", high - low}}));
}

void JsonEvents::Line(const std::string& text) { Emit(Dump({{"event", "line"}, {"text", text}})); }

void JsonEvents::Port(std::size_t index, const std::string& name, const std::string& path, bool usb,
                      const std::string& description)
{
    Emit(Dump({{"event", "port"},
               {"index", index},
               {"name", name},
               {"path", path},
               {"usb", usb},
               {"description", description}}));
}

void JsonEvents::Error(const std::string& text) { Emit(Dump({{"event", "error"}, {"text", text}})); }

void JsonEvents::Result(const std::string& command, int status, long long elapsedMs)
{
    Emit(Dump({{"event", "result"}, {"command", command}, {"status", status}, {"elapsed_ms", elapsedMs}}));
}

void PrintUsageErrorJson(std::ostream& out, const std::string& message)
{
    JsonEvents json(out);
    json.Error(message);
    // A refused command line still ends with a result line: empty command, status 2 (the exit code
    // main returns) and 0 ms.
    json.Result("", 2, 0);
}

} // namespace cli
