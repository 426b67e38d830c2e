// The simulated instruments fed directly, on a virtual time line.
#include "host.h"
#include "sim/instrument.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace simtest;
using sim::Area;
using sim::Instrument;
using sim::InstrumentKind;
using sim::InstrumentOptions;

constexpr std::uint8_t kAnswer = 0x06; // the instruments' answer to the update-mode byte

// Brings an instrument to the point where it asks for the firmware ('A') or
// boot area ('B') and returns its start signal.
Bytes EnterUpdate(Host& host, std::uint8_t area)
{
    // Sends the update-mode byte and expects the answer straight away, since Take right after Send
    // collects only what the model put out at the same virtual time. The one-second wait then
    // checks that nothing else follows. Whatever comes out as soon as the area byte arrives is the
    // start signal returned to the caller. EXPECT failures here do not end the calling test.
    host.Send(std::uint8_t{0x18});
    EXPECT_EQ(host.Take(), Bytes{kAnswer});
    host.Wait(1100);
    EXPECT_EQ(host.Take(), Bytes{}) << "silence after the answer";
    host.Send(area);
    return host.Take();
}

// Cuts data into blockSize chunks numbered from 1 and frames each one with Frame. The number is a
// uint8_t, so after block 255 it wraps to 0. A short last chunk is padded by Frame. For example,
// 1100 bytes at 1024 gives two frames, the second with 76 data bytes, then SUB, then zeros.
Bytes SendBlocks(Host& host, const Bytes& data, bool crc, std::size_t blockSize)
{
    Bytes answers;
    std::uint8_t block = 1;
    for (std::size_t off = 0; off < data.size(); off += blockSize, ++block) {
        std::size_t const n = std::min(blockSize, data.size() - off);
        host.Send(Frame(block, Bytes(data.begin() + off, data.begin() + off + n), crc, blockSize));
        // Collects each frame's answer at the moment the frame is sent, so late answers are not
        // counted here.
        Bytes const a = host.Take();
        answers.insert(answers.end(), a.begin(), a.end());
    }
    return answers;
}

// checksum picks the instrument's option. The host frames with CRC exactly when checksum is false.
struct FrameCase {
    bool checksum;
    std::size_t blockSize;
};

class InstrumentFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(InstrumentFrames, ReceivesFirmwareAndReportsReady)
{
    auto const [checksum, blockSize] = GetParam();
    InstrumentOptions opt;
    opt.checksum = checksum;
    Instrument dev(InstrumentKind::KELDA518, opt);
    Host host(dev);

    // A checksum instrument asks with NAK and a CRC instrument asks with 'C'. Either way the ask
    // byte comes twice when the area byte arrives.
    std::uint8_t const ask = checksum ? sim::NAK : 'C';
    EXPECT_EQ(EnterUpdate(host, 'A'), (Bytes{ask, ask}));

    Bytes const image = Pattern(3 * 1024);
    // 3072 bytes divide evenly: 3 ACKs at 1024 bytes per block and 24 ACKs at 128.
    EXPECT_EQ(SendBlocks(host, image, !checksum, blockSize), Bytes(image.size() / blockSize, sim::ACK));
    host.Send(sim::EOT);
    // The reply to EOT is one byte followed at once by the report, which carries the full byte
    // count whatever the block size.
    EXPECT_EQ(S(host.Take()), "\x06" "Firmware received: 3072 Bytes\r\nFlash programmed\r\nReady:\r\n");
    EXPECT_EQ(dev.Memory(Area::Firmware), image);
    EXPECT_EQ(dev.Updates(Area::Firmware), 1);

    // Back in its idle state: it answers commands again.
    host.Send(std::uint8_t{0x13});
    // The serial query gets the default number framed by one byte before it and one after it.
    EXPECT_EQ(S(host.Take()), "\x02" "10000\x04");
}

// Names the cases "Sum1024", "Crc1024", "Sum128" and "Crc128"; the empty first argument leaves the
// suite without a prefix.
INSTANTIATE_TEST_SUITE_P(, InstrumentFrames,
                         ::testing::Values(FrameCase{false, 1024}, FrameCase{true, 1024}, FrameCase{false, 128},
                                           FrameCase{true, 128}),
                         [](const auto& info) {
                             return std::string(info.param.checksum ? "Sum" : "Crc") +
                                    std::to_string(info.param.blockSize);
                         });

TEST(InstrumentUpdate, RejectsDamagedFramesAndStoresEachBlockOnce)
{
    Instrument dev(InstrumentKind::KELDA518, {});
    Host host(dev);
    EnterUpdate(host, 'A');
    Bytes const image = Pattern(2048, 7);
    Bytes const block1 = Frame(1, Bytes(image.begin(), image.begin() + 1024), true);
    Bytes const block2 = Frame(2, Bytes(image.begin() + 1024, image.end()), true);

    // Three frames for block 1, each broken in one place: the low bit of the last CRC byte, a bit
    // of data byte 497 (frame offset 500 minus the 3 header bytes), and the complement byte, which
    // for block 1 should be 0xFE.
    Bytes badCrc = block1;
    badCrc.back() ^= 0x01;
    Bytes badData = block1;
    badData[500] ^= 0x80;
    Bytes badComplement = block1;
    badComplement[2] = 0x00;
    for (const Bytes& bad : {badCrc, badData, badComplement}) {
        host.Send(bad);
        EXPECT_EQ(host.Take(), Bytes{sim::NAK});
    }
    host.Send(block1);
    EXPECT_EQ(host.Take(), Bytes{sim::ACK});
    // The repeated block is acknowledged again but stored once, as the 2048-byte memory check
    // below confirms.
    host.Send(block1); // the sender missed our ACK and repeats the block
    EXPECT_EQ(host.Take(), Bytes{sim::ACK});
    host.Send(block2);
    EXPECT_EQ(host.Take(), Bytes{sim::ACK});
    host.Send(sim::EOT);
    host.Take();
    EXPECT_EQ(dev.Memory(Area::Firmware), image);
}

TEST(InstrumentUpdate, AStalledFrameIsDroppedAndNaked)
{
    Instrument dev(InstrumentKind::KELDA518, {});
    Host host(dev);
    EnterUpdate(host, 'A');
    // The first 500 bytes are sent, then the line goes quiet. Nothing is answered up to 999 ms,
    // and the NAK comes at exactly 1000 ms. The full frame sent afterwards is accepted, so the
    // partial bytes were discarded.
    Bytes const frame = Frame(1, Pattern(1024), true);
    host.Send(Bytes(frame.begin(), frame.begin() + 500));
    host.Wait(999);
    EXPECT_EQ(host.Take(), Bytes{});
    host.Wait(1);
    EXPECT_EQ(host.Take(), Bytes{sim::NAK});
    host.Send(frame);
    EXPECT_EQ(host.Take(), Bytes{sim::ACK});
}

TEST(InstrumentUpdate, OutOfSequenceBlockCancels)
{
    Instrument dev(InstrumentKind::KELDA518, {});
    Host host(dev);
    EnterUpdate(host, 'A');
    // The first frame carries block 2 instead of 1. The instrument answers with two CANs and
    // counts no update.
    host.Send(Frame(2, Pattern(1024), true));
    EXPECT_EQ(host.Take(), (Bytes{sim::CAN, sim::CAN}));
    EXPECT_EQ(dev.Updates(Area::Firmware), 0);
}

TEST(InstrumentUpdate, StartSignalIsRepeatedUntilTheFirstFrame)
{
    Instrument dev(InstrumentKind::KELDA517, {});
    Host host(dev);
    // "CC" comes on entry, then one 'C' every 1000 ms. A lone STX header byte stops the
    // repetition, checked over the next 900 ms.
    EXPECT_EQ(S(EnterUpdate(host, 'B')), "CC");
    host.Wait(999);
    EXPECT_EQ(host.Take(), Bytes{});
    host.Wait(1);
    EXPECT_EQ(S(host.Take()), "C");
    host.Wait(1000);
    EXPECT_EQ(S(host.Take()), "C");
    host.Send(Bytes{sim::STX});
    host.Wait(900);
    EXPECT_EQ(host.Take(), Bytes{}) << "no 'C' once a frame has begun";
}

TEST(InstrumentUpdate, Osk742ErasesOnFThenAsksSlowly)
{
    Instrument dev(InstrumentKind::OSK742, {});
    Host host(dev);
    // The OSK742 ignores the update-mode byte. 'F' starts an erase lasting 4500 ms, after which it
    // asks with "CC" and repeats 'C' every 3000 ms.
    host.Send(std::uint8_t{0x18});
    host.Wait(2000);
    EXPECT_EQ(host.Take(), Bytes{}) << "the OSK742 has no update-mode byte";

    host.Send(std::uint8_t{'F'});
    host.Wait(4499);
    EXPECT_EQ(host.Take(), Bytes{}) << "erasing";
    host.Wait(1);
    EXPECT_EQ(S(host.Take()), "CC");
    host.Wait(3000);
    EXPECT_EQ(S(host.Take()), "C");

    Bytes const image = Pattern(1024, 3);
    // The frame and EOT go with no wait in between, so they are handled at the same virtual time.
    host.Send(Frame(1, image, true));
    host.Send(sim::EOT);
    host.Take();
    EXPECT_EQ(dev.Memory(Area::Firmware), image);
}

TEST(InstrumentUpdate, KeldaModelsIgnoreTheEraseCommand)
{
    Instrument dev(InstrumentKind::KELDA517, {});
    Host host(dev);
    // For 10 seconds there is neither output nor a start signal after 'F'.
    host.Send(std::uint8_t{'F'});
    host.Wait(10000);
    EXPECT_EQ(host.Take(), Bytes{});
}

TEST(InstrumentUpdate, Kelda517SendsOneByteBeforeAcknowledgingEot)
{
    // After EOT the KELDA517 answers with an EOT byte before its ACK, while the OSK740 starts with
    // the ACK.
    for (auto kind : {InstrumentKind::KELDA517, InstrumentKind::OSK740}) {
        Instrument dev(kind, {});
        Host host(dev);
        EnterUpdate(host, 'B');
        host.Send(Frame(1, Pattern(1024), true));
        host.Take();
        host.Send(sim::EOT);
        Bytes const answer = host.Take();
        ASSERT_GE(answer.size(), 2u);
        if (kind == InstrumentKind::KELDA517)
            EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 2), (Bytes{sim::EOT, sim::ACK}));
        else
            EXPECT_EQ(answer[0], sim::ACK);
    }
}

TEST(InstrumentUpdate, FillOfTheLastBlockIsKeptUnlessTrimmed)
{
    // 1100 bytes fill two 1024-byte blocks. Without trimming, the bootrom area holds the image, a
    // SUB and zeros up to 2048 bytes. With trimFill it holds exactly the 1100 bytes.
    Bytes const image = Pattern(1100, 5);
    for (bool trim : {false, true}) {
        InstrumentOptions opt;
        opt.trimFill = trim;
        Instrument dev(InstrumentKind::KELDA518, opt);
        Host host(dev);
        EnterUpdate(host, 'B');
        SendBlocks(host, image, true, 1024);
        host.Send(sim::EOT);
        host.Take();
        Bytes expected = image;
        if (!trim) {
            expected.push_back(sim::SUB);
            expected.resize(2048, 0);
        }
        EXPECT_EQ(dev.Memory(Area::Bootrom), expected) << "trim " << trim;
    }
}

TEST(InstrumentUpdate, TrailingCansOfACancelledTransferAreNoCommand)
{
    Instrument dev(InstrumentKind::KELDA518, {});
    Host host(dev);
    EnterUpdate(host, 'A');
    // The tool's sender gives up with three CAN; 0x18 is also the update-mode byte.
    host.Send(Bytes{sim::CAN, sim::CAN, sim::CAN});
    host.Wait(2000);
    EXPECT_EQ(host.Take(), Bytes{});
    host.Send(std::uint8_t{0x18});
    EXPECT_EQ(host.Take(), Bytes{kAnswer});
}

TEST(InstrumentUpdate, AnythingButAnAreaByteLeavesUpdateMode)
{
    Instrument dev(InstrumentKind::KELDA518, {});
    Host host(dev);
    host.Send(std::uint8_t{0x18});
    host.Take();
    // After 'Z' the instrument leaves update mode, so the following 'A' is a command. rfind(title,
    // 0) == 0 tests that the reply starts with title.
    host.Send(std::uint8_t{'Z'});
    host.Send(std::uint8_t{'A'}); // now the measurement protocol, not the firmware area
    EXPECT_EQ(S(host.Take()).rfind("Measurement protocol KELDA518\r\n", 0), 0u);
}

// ---- misbehaviours of a transfer

TEST(InstrumentMisbehaviour, NeverAsks)
{
    InstrumentOptions opt;
    opt.noStart = true;
    Instrument dev(InstrumentKind::KELDA517, opt);
    Host host(dev);
    // With noStart there is no start signal on entry and none at any point in the next 60 s.
    EXPECT_EQ(EnterUpdate(host, 'A'), Bytes{});
    host.Wait(60000);
    EXPECT_EQ(host.Take(), Bytes{});
}

TEST(InstrumentMisbehaviour, CancelsAtStartOrAtABlock)
{
    {
        InstrumentOptions opt;
        // cancelBlock 0 lets the first "CC" out, sends two CANs a second later and then stays
        // silent.
        opt.cancelBlock = 0;
        Instrument dev(InstrumentKind::KELDA518, opt);
        Host host(dev);
        EXPECT_EQ(S(EnterUpdate(host, 'A')), "CC") << "the tool's wait for the start takes these";
        host.Wait(1000);
        EXPECT_EQ(host.Take(), (Bytes{sim::CAN, sim::CAN})) << "what its sender then reads";
        host.Wait(5000);
        EXPECT_EQ(host.Take(), Bytes{});
    }
    {
        InstrumentOptions opt;
        opt.cancelBlock = 2;
        Instrument dev(InstrumentKind::KELDA518, opt);
        Host host(dev);
        EnterUpdate(host, 'A');
        // With cancelBlock 2, block 1 gets ACK and block 2 gets two CANs. Block 3 gets no answer,
        // so the answers total three bytes and no update is counted.
        EXPECT_EQ(SendBlocks(host, Pattern(3072), true, 1024), (Bytes{sim::ACK, sim::CAN, sim::CAN}));
        EXPECT_EQ(dev.Updates(Area::Firmware), 0);
    }
}

TEST(InstrumentMisbehaviour, NaksOneBlockOnce)
{
    InstrumentOptions opt;
    // Only the first copy of block 2 is NAKed; the resend is accepted.
    opt.nakBlock = 2;
    Instrument dev(InstrumentKind::KELDA518, opt);
    Host host(dev);
    EnterUpdate(host, 'A');
    Bytes const image = Pattern(2048);
    Bytes const block2 = Frame(2, Bytes(image.begin() + 1024, image.end()), true);
    host.Send(Frame(1, Bytes(image.begin(), image.begin() + 1024), true));
    EXPECT_EQ(host.Take(), Bytes{sim::ACK});
    host.Send(block2);
    EXPECT_EQ(host.Take(), Bytes{sim::NAK});
    host.Send(block2);
    EXPECT_EQ(host.Take(), Bytes{sim::ACK});
}

TEST(InstrumentMisbehaviour, ReportWithoutReadyAndEotWithoutAck)
{
    {
        InstrumentOptions opt;
        // noReady drops only the final ready line from the report; the leading byte and the other
        // lines stay.
        opt.noReady = true;
        Instrument dev(InstrumentKind::KELDA518, opt);
        Host host(dev);
        EnterUpdate(host, 'A');
        SendBlocks(host, Pattern(1024), true, 1024);
        host.Send(sim::EOT);
        EXPECT_EQ(S(host.Take()), "\x06" "Firmware received: 1024 Bytes\r\nFlash programmed\r\n");
    }
    {
        InstrumentOptions opt;
        opt.noEotAck = true;
        Instrument dev(InstrumentKind::KELDA518, opt);
        Host host(dev);
        EnterUpdate(host, 'A');
        SendBlocks(host, Pattern(1024), true, 1024);
        // With noEotAck, each of ten EOTs sent 3100 ms apart gets nothing. The report, without its
        // leading byte, arrives within 3500 ms of the last one.
        for (int i = 0; i < 10; ++i) { // the tool tries ten times, 3 s apart
            host.Send(sim::EOT);
            host.Wait(3100);
            EXPECT_EQ(host.Take(), Bytes{});
        }
        host.Wait(400);
        EXPECT_EQ(S(host.Take()), "Firmware received: 1024 Bytes\r\nFlash programmed\r\nReady:\r\n")
            << "the report still follows once the EOTs stop";
    }
}

TEST(InstrumentMisbehaviour, SilentInstrumentSendsNothing)
{
    InstrumentOptions opt;
    opt.silent = true;
    Instrument dev(InstrumentKind::KELDA517, opt);
    Host host(dev);
    // One Take at the end gathers 30 s of output, all of which must be empty.
    for (std::uint8_t command : std::initializer_list<std::uint8_t>{0x18, 'A', 0x13, 0x12, 'P', 0x05}) {
        host.Send(command);
        host.Wait(5000);
    }
    EXPECT_EQ(host.Take(), Bytes{});
}

// ---- EEPROM

struct EepromCase {
    InstrumentKind kind;
    std::uint8_t read;
    // Each family's EEPROM read command must do nothing on the other family's instruments.
    std::uint8_t otherRead; // the other family's command: ignored
    std::size_t size;
};

TEST(InstrumentEeprom, ReadOutSendsTheRawImage)
{
    // The KELDA517 image is 32768 bytes and the other two are 8192 bytes. Each read sends the
    // whole image in one burst, matching both the generated image and the stored memory.
    for (const auto& c : {EepromCase{InstrumentKind::KELDA517, 0x12, 'R', 32768},
                          EepromCase{InstrumentKind::KELDA518, 0x12, 'R', 8192},
                          EepromCase{InstrumentKind::OSK742, 'R', 0x12, 8192}}) {
        Instrument dev(c.kind, {});
        Host host(dev);
        host.Send(c.otherRead);
        host.Wait(1000);
        EXPECT_EQ(host.Take(), Bytes{});
        host.Send(c.read);
        Bytes const image = host.Take();
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image, Instrument::GeneratedEeprom(c.kind));
        EXPECT_EQ(image, dev.Memory(Area::Eeprom));
    }
    // Two kinds with the same EEPROM size still get different generated images.
    EXPECT_NE(Instrument::GeneratedEeprom(InstrumentKind::KELDA518),
              Instrument::GeneratedEeprom(InstrumentKind::OSK742));
}

TEST(InstrumentEeprom, OptionsGiveTheImageOrAShortReadOut)
{
    Bytes const given = Pattern(8192, 11);
    InstrumentOptions opt;
    opt.eeprom = given;
    // eepromCount 8191 cuts the read-out one byte short of the given image.
    opt.eepromCount = 8191;
    Instrument dev(InstrumentKind::KELDA518, opt);
    Host host(dev);
    host.Send(std::uint8_t{0x12});
    EXPECT_EQ(host.Take(), Bytes(given.begin(), given.end() - 1));

    opt.eeprom = Pattern(8192);
    // An 8192-byte image given for the 32768-byte KELDA517 makes the constructor throw.
    EXPECT_THROW(Instrument(InstrumentKind::KELDA517, opt), std::invalid_argument);
}

TEST(InstrumentEeprom, WriteReceivesAndReplacesTheImage)
{
    for (auto [kind, command] : {std::pair{InstrumentKind::OSK742, std::uint8_t{'E'}},
                                 std::pair{InstrumentKind::KELDA517, std::uint8_t{0x05}}}) {
        Instrument dev(kind, {});
        Host host(dev);
        std::vector<Area> stored;
        dev.onStored = [&](Area a, const Bytes&) { stored.push_back(a); };
        host.Send(command);
        EXPECT_EQ(S(host.Take()), "CC");
        // The image size comes from the kind's profile: 8192 bytes (8 blocks) for the OSK742 and
        // 32768 bytes (32 blocks) for the KELDA517.
        Bytes const image = Pattern(dev.Profile().eepromSize, 9);
        EXPECT_EQ(SendBlocks(host, image, true, 1024), Bytes(image.size() / 1024, sim::ACK));
        host.Send(sim::EOT);
        std::string const report = S(host.Take());
        EXPECT_NE(report.find("EEPROM received: " + std::to_string(image.size()) + " Bytes\r\n"), std::string::npos);
        // "Ready:\r\n" is 8 characters, so the report must end with that line.
        EXPECT_EQ(report.substr(report.size() - 8), "Ready:\r\n");
        EXPECT_EQ(dev.Memory(Area::Eeprom), image);
        // onStored fires once, for the EEPROM area alone. The read that follows returns the new
        // image.
        EXPECT_EQ(stored, std::vector<Area>{Area::Eeprom});
        host.Send(dev.Profile().eepromReadCommand);
        EXPECT_EQ(host.Take(), image);
    }
}

TEST(InstrumentEeprom, Osk740HasNone)
{
    Instrument dev(InstrumentKind::OSK740, {});
    Host host(dev);
    // None of the four EEPROM commands, from either family, gets any answer on the OSK740.
    for (std::uint8_t command : std::initializer_list<std::uint8_t>{0x12, 0x05, 'R', 'E'})
        host.Send(command);
    host.Wait(5000);
    EXPECT_EQ(host.Take(), Bytes{});
}

// ---- serial number

TEST(InstrumentSerial, AnswersAndTakesANewNumber)
{
    InstrumentOptions opt;
    opt.serial = "10000";
    Instrument dev(InstrumentKind::OSK742, opt);
    Host host(dev);
    std::string changed;
    dev.onSerialChanged = [&](const std::string& s) { changed = s; };

    host.Send(std::uint8_t{0x13});
    EXPECT_EQ(S(host.Take()), "\x02" "10000\x04");

    // 'N' opens the set sequence. The framed new number is taken silently and reported through
    // onSerialChanged.
    host.Send(std::uint8_t{'N'});
    host.Wait(100);
    host.Send(B("\x02" "12345\x04"));
    EXPECT_EQ(host.Take(), Bytes{}) << "setting the number is not answered";
    EXPECT_EQ(dev.Serial(), "12345");
    EXPECT_EQ(changed, "12345");
    host.Send(std::uint8_t{0x13});
    EXPECT_EQ(S(host.Take()), "\x02" "12345\x04");
}

TEST(InstrumentSerial, BrokenSetSequencesChangeNothing)
{
    // The bad sequences are a number with no closing byte, a letter before the closing byte, and
    // no opening byte. The 1500 ms wait lets the instrument drop back to idle, and the serial
    // query then still shows the default.
    for (const char* sequence : {"\x02" "123", "\x02" "12345X", "X12345\x04"}) {
        Instrument dev(InstrumentKind::KELDA517, {});
        Host host(dev);
        host.Send(std::uint8_t{'N'});
        host.Wait(100);
        host.Send(std::string(sequence));
        host.Wait(1500);
        EXPECT_EQ(dev.Serial(), "10000") << sequence;
        host.Send(std::uint8_t{0x13});
        EXPECT_EQ(S(host.Take()), "\x02" "10000\x04") << "back in idle after " << sequence;
    }
}

TEST(InstrumentSerial, MisbehavingReplies)
{
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(InstrumentOptions&);
        std::string reply;
    };
    // serialShort drops the last digit, serialLetters replaces the digits, noAnswerSerial sends
    // nothing, and a 10-digit serial is sent unchanged.
    Case const cases[] = {
        {[](InstrumentOptions& o) { o.serialShort = true; }, "\x02" "1234\x04"},
        {[](InstrumentOptions& o) { o.serialLetters = true; }, "\x02" "BCDEF\x04"},
        {[](InstrumentOptions& o) { o.noAnswerSerial = true; }, ""},
        {[](InstrumentOptions& o) { o.serial = "1234567890"; }, "\x02" "1234567890\x04"},
    };
    for (const auto& c : cases) {
        InstrumentOptions opt;
        opt.serial = "12345";
        c.set(opt);
        Instrument dev(InstrumentKind::KELDA518, opt);
        Host host(dev);
        host.Send(std::uint8_t{0x13});
        host.Wait(1000);
        EXPECT_EQ(S(host.Take()), c.reply);
    }
}

// ---- calibration values and measurement protocol

TEST(InstrumentReports, GeneratedReportsAreCrLfText)
{
    Instrument dev(InstrumentKind::KELDA517, {});
    Host host(dev);
    for (auto [command, title] : {std::pair{'P', "Calibration values KELDA517\r\n"},
                                  std::pair{'A', "Measurement protocol KELDA517\r\n"}}) {
        host.Send(static_cast<std::uint8_t>(command));
        std::string const text = S(host.Take());
        EXPECT_EQ(text.rfind(title, 0), 0u);
        EXPECT_NE(text.find("Serial number 10000\r\n"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Every LF after the first character must follow a CR. The 10 s wait afterwards checks
        // that nothing comes after the report.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '\n') {
                EXPECT_EQ(text[i - 1], '\r') << "at " << i;
            }
        }
        host.Wait(10000);
        EXPECT_EQ(host.Take(), Bytes{}) << "the report ends in silence";
    }
}

TEST(InstrumentReports, GivenReportsAreSentExactlyOrNotAtAll)
{
    Bytes calibration;
    // 26-byte lines are added until there are at least 300 bytes (12 lines, 312 bytes). The text
    // is then cut to 298 bytes and a CRLF is appended, so exactly 300 bytes end mid-line.
    while (calibration.size() < 300) {
        Bytes line = B("Channel value 0123456789\r\n");
        calibration.insert(calibration.end(), line.begin(), line.end());
    }
    calibration.resize(298);
    calibration.push_back('\r');
    calibration.push_back('\n');
    InstrumentOptions opt;
    opt.calibration = calibration;
    // An empty protocol together with noAnswerProtocol leaves 'A' unanswered for 5 s.
    opt.protocol = B("");
    opt.noAnswerProtocol = true;
    Instrument dev(InstrumentKind::OSK742, opt);
    Host host(dev);
    host.Send(std::uint8_t{'P'});
    // The given calibration text is sent byte for byte.
    EXPECT_EQ(host.Take(), calibration);
    host.Send(std::uint8_t{'A'});
    host.Wait(5000);
    EXPECT_EQ(host.Take(), Bytes{});

    InstrumentOptions mute;
    // On a second instrument, noAnswerCalibration silences 'P'.
    mute.noAnswerCalibration = true;
    Instrument quiet(InstrumentKind::KELDA518, mute);
    Host host2(quiet);
    host2.Send(std::uint8_t{'P'});
    host2.Wait(5000);
    EXPECT_EQ(host2.Take(), Bytes{});
}

} // namespace
