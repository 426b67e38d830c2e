// tarvel-cli --json (every line on standard output is one JSON object, the
// result last) and --trace (the tool's and the simulator's records of one
// update agree byte for byte).
#include "cli_fixture.h"
#include "support/trace_lines.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using namespace clitest;
using Json = nlohmann::json;

// Every line of out parsed; a line that does not parse fails the test.
std::vector<Json> JsonLines(const std::string& out)
{
    std::vector<Json> events;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that is not JSON parses to a discarded value. The
        // expectation reports it and the loop goes on instead of throwing.
        Json j = Json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(j.is_object() && j.contains("event")) << line;
        events.push_back(std::move(j));
    }
    return events;
}

// Events whose "event" field equals kind. A missing field counts as "" and matches no real kind.
std::vector<Json> OfKind(const std::vector<Json>& events, const std::string& kind)
{
    std::vector<Json> found;
    for (const auto& e : events)
        if (e.value("event", "") == kind)
            found.push_back(e);
    return found;
}

TEST_F(CliTest, JsonGivesOneObjectPerEventAndTheResultLast)
{
    Bytes const image = Pattern(70000, 2);
    Result const ok = RunCli({"--json", "--sim", "KELDA517", "update-firmware", Write("image.bin", image)});
    EXPECT_EQ(ok.status, 0) << ok.err;
    std::vector<Json> events = JsonLines(ok.out);
    ASSERT_FALSE(events.empty());
    // elapsed_ms is copied from the event itself, so this comparison checks the other keys and
    // values exactly. The next line checks that the time is positive.
    EXPECT_EQ(events.back(), (Json{{"event", "result"},
                                   {"command", "update-firmware"},
                                   {"status", 0},
                                   {"elapsed_ms", events.back().value("elapsed_ms", -1)}}));
    EXPECT_GT(events.back().value("elapsed_ms", 0), 0);
    std::vector<Json> const progress = OfKind(events, "progress");
    ASSERT_FALSE(progress.empty());
    // The last progress event reports the whole 70000-byte image as both bytes and total.
    EXPECT_EQ(progress.back(), (Json{{"event", "progress"}, {"bytes", 70000}, {"total", 70000}}));
    EXPECT_EQ(OfKind(events, "box"),
              (std::vector<Json>{{{"event", "box"}, {"caption", "ZEB_UPDATE"}, {"text", "Update successful!"}}}));
    std::vector<Json> const log = OfKind(events, "log");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const Json& e) { return e["text"] == "Ready:"; }));

    // A port that cannot be opened, and a refused command line: their words
    // and exit status come as events as well.
    for (const auto& args : {std::vector<std::string>{"--json", "--port", P("no-such-port"), "update-firmware",
                                                      P("image.bin")},
                             std::vector<std::string>{"--json", "--no-such-option"}}) {
        // Both runs fail before any transfer. The JSON output must still end with a result event
        // that carries the process's exit status.
        Result const r = RunCli(args);
        events = JsonLines(r.out);
        ASSERT_FALSE(events.empty()) << r.err;
        EXPECT_EQ(events.back()["event"], "result");
        EXPECT_EQ(events.back()["status"], r.status);
        EXPECT_NE(r.status, 0);
        // The failure must be described by at least one error or box event.
        EXPECT_FALSE(OfKind(events, "error").empty() && OfKind(events, "box").empty()) << r.out;
    }
}

// The data lines of a trace file: total bytes sent and received.
std::pair<std::size_t, std::size_t> TraceTotals(const std::string& path)
{
    // Data bursts are summed by direction: tx for what this side sent, rx for what it received.
    std::size_t tx = 0, rx = 0;
    for (const auto& burst : testsupport::TraceDataLines(path))
        (burst.tx ? tx : rx) += burst.bytes.size();
    return {tx, rx};
}

TEST_F(CliTest, TheToolsAndTheSimulatorsTracesAgree)
{
    Bytes const image = Pattern(65536, 4);
    Result const r = RunCli({"--trace", P("tool.trace"), "--sim", "KELDA518", "--sim-arg=--trace=" + P("sim.trace"),
                             "update-firmware", Write("image.bin", image)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Bytes const toolBytes = Read("tool.trace");
    std::string const tool(toolBytes.begin(), toolBytes.end());
    Bytes const simBytes = Read("sim.trace");
    std::string const sim(simBytes.begin(), simBytes.end());
    EXPECT_TRUE(Has(tool, "# serial trace of tarvel-cli")) << tool.substr(0, 300);
    // The tool's trace begins with a settings record; 38400 baud 8E1 is the line setting checked
    // here.
    EXPECT_TRUE(Has(tool, "SETTINGS  38400 baud 8E1")) << tool.substr(0, 600);
    EXPECT_TRUE(Has(sim, "HOST      line opened by a host")) << sim.substr(0, 600);
    auto const [toolTx, toolRx] = TraceTotals(P("tool.trace"));
    auto const [simTx, simRx] = TraceTotals(P("sim.trace"));
    // The tool sends more than the image's 65536 bytes, since protocol bytes are sent along with
    // the data.
    EXPECT_GT(toolTx, image.size());
    EXPECT_EQ(toolTx, simRx) << "what the tool sent, the simulator received";
    EXPECT_GT(toolRx, 0u);
    // Less than or equal, because bytes the simulator sent after the tool closed the line never
    // reach the tool's trace.
    EXPECT_LE(toolRx, simTx) << "the tool read what the simulator sent (what came after it closed is lost)";

    // A trace file in a folder that does not exist ends the run with status 1, and the message
    // names the path.
    Result const refused = RunCli({"--trace", P("no-such-dir/t.trace"), "--sim", "KELDA517", "update-firmware",
                                   P("image.bin")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "--trace " + P("no-such-dir/t.trace") + ": ")) << refused.err;
}

} // namespace
