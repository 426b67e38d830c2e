// A production line: eight simulated instruments at the line's real rate,
// updated at once by scripts/update-all (one tarvel-cli per port), and a run
// for one named port that opens no other port on the way.
#include "cli_fixture.h"

#include <cstdlib>
#include <memory>

namespace {

using namespace clitest;

// Runs a shell command line; its exit status, -1 when it did not exit.
int Shell(const std::string& command)
{
    int const s = std::system(command.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

TEST_F(CliTest, EightInstrumentsAreUpdatedAtOnceEachWithTheWholeImage)
{
    constexpr int kInstruments = 8;
    std::vector<std::unique_ptr<SimChild>> sims;
    for (int i = 0; i < kInstruments; ++i)
        sims.push_back(std::make_unique<SimChild>(std::vector<std::string>{
            "--model", "KELDA517", "--line-rate", "--quiet", "--firmware-out=" + P("got" + std::to_string(i))}));
    // Another model on the line, which the pattern leaves alone.
    SimChild other({"--model", "OSK742", "--quiet"});
    Bytes const image = Pattern(65536, 9);
    setenv("TARVEL_CLI", CliProgram(), 1);
    // A simulator prints its terminal's path just before it registers it.
    auto registered = [&] {
        auto const files = fs::directory_iterator(dir / "registry");
        return std::distance(fs::begin(files), fs::end(files));
    };
    for (int i = 0; i < 200 && registered() < kInstruments + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    int const status = Shell(std::string(TARVEL_SOURCE_DIR "/scripts/update-all -p 'Simulated KELDA517*' -l ") +
                           P("logs") + " update-firmware " + Write("image.bin", image) + " > " + P("summary") +
                           " 2>&1");
    Bytes const summaryBytes = Read("summary");
    std::string const summary(summaryBytes.begin(), summaryBytes.end());
    EXPECT_EQ(status, 0) << summary;
    for (int i = 0; i < kInstruments; ++i) {
        EXPECT_TRUE(Has(summary, sims[i]->Path())) << summary;
        EXPECT_EQ(Read("got" + std::to_string(i)), image) << "instrument " << i;
    }
    EXPECT_TRUE(Has(summary, "8 ports, 8 ok, 0 failed")) << summary;
    EXPECT_FALSE(Has(summary, other.Path())) << summary;

    // One instrument that does not answer: its line says so, and so does the exit status.
    SimChild silent({"--model", "KELDA517", "--silent", "--quiet"});
    int const failed = Shell(std::string(TARVEL_SOURCE_DIR "/scripts/update-all -p '") + silent.Path() +
                           "' update-firmware " + P("image.bin") + " > " + P("summary2") + " 2>&1");
    Bytes const failedBytes = Read("summary2");
    std::string const failedSummary(failedBytes.begin(), failedBytes.end());
    EXPECT_EQ(failed, 1) << failedSummary;
    EXPECT_TRUE(Has(failedSummary, silent.Path() + "  FAILED")) << failedSummary;
    EXPECT_TRUE(Has(failedSummary, "1 ports, 0 ok, 1 failed")) << failedSummary;
}

TEST_F(CliTest, ARunForANamedPortOpensNoOtherPort)
{
    // A registered instrument that logs every host that opens its line.
    SimChild bystander({"--model", "KELDA517"});
    SimChild target({"--model", "KELDA517", "--no-register", "--quiet"});
    Result const r = RunCli({"--port", target.Path(), "update-firmware", Write("image.bin", Pattern(65536, 1))});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(Has(bystander.Stop(), "line opened by a host"))
        << "opening another instrument's line, even to probe it, would take it from the run that updates it";
}

} // namespace
