// read-eeprom --verify and update-eeprom --verify against simulated
// instruments, whole and with one byte damaged: on the line during the first
// read-out, or in a cell that does not take the write.
#include "cli_fixture.h"

namespace {

using namespace clitest;

// fault, when not empty, reaches the simulator as --sim-arg=--<fault>. status is the expected exit
// code and says a text the output must contain.
struct VerifyCase {
    const char* name;
    const char* command;
    const char* fault; // the simulator's misbehaviour, or ""
    int status;
    const char* says;
};

// Gives the case's name to googletest's messages in place of a dump of its bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class EepromVerify : public CliTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(EepromVerify, ComparesTheSecondReadAndTellsWhereItDiffers)
{
    const VerifyCase& c = GetParam();
    // Different seeds make the image differ from the EEPROM's content, so a write that did not
    // happen cannot pass as verified.
    Bytes const content = Pattern(8192, 5);
    Bytes const image = Pattern(8192, 6);
    std::vector<std::string> args{"--sim", "OSK742", "--sim-arg=--eeprom=" + Write("content.bin", content)};
    if (*c.fault)
        args.push_back(std::string("--sim-arg=--") + c.fault);
    bool const update = std::string(c.command) == "update-eeprom";
    args.insert(args.end(), {"--verify", c.command, update ? Write("image.bin", image) : P("backup.bin")});

    Result const r = RunCli(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
    if (!update) {
        // read-eeprom stores its file only when status is 0, and then it must equal the
        // simulator's content.
        EXPECT_EQ(Exists("backup.bin"), c.status == 0) << "a read-out stored only when both reads agree";
        if (c.status == 0) {
            EXPECT_EQ(Read("backup.bin"), content);
        }
    }
    // No .tarvel-cli- staging folder may remain, whether the run succeeded or failed.
    EXPECT_EQ(Leftovers(), 0);
}

// The damaged offsets appear in hex and decimal: 300 is 0x012C, and 8191 (0x1FFF) is the last byte
// of the 8192-byte content.
INSTANTIATE_TEST_SUITE_P(
    Cases, EepromVerify,
    ::testing::Values(
        VerifyCase{"UpdateVerified", "update-eeprom", "", 0, "\nEEPROM verified\n"},
        VerifyCase{"UpdateWithABadCell", "update-eeprom", "corrupt-stored-eeprom=300", 1,
                   "image.bin: first at offset 0x012C (300), 1 byte differs"},
        VerifyCase{"ReadsAgree", "read-eeprom", "", 0, "EEPROM verified: both reads agree"},
        VerifyCase{"ReadDamagedOnTheLine", "read-eeprom", "corrupt-eeprom-readout=8191", 1,
                   "EEPROM reads differ: first at offset 0x1FFF (8191), 1 byte differs; nothing stored"}),
    [](const auto& info) { return std::string(info.param.name); });

// --verify with a command other than the EEPROM ones is refused as a command-line error with exit
// status 2.
TEST_F(CliTest, VerifyBelongsToTheEepromCommands)
{
    Result const r = RunCli({"--sim", "KELDA517", "--verify", "update-firmware", P("image.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "--verify is for read-eeprom and update-eeprom")) << r.err;
}

} // namespace
