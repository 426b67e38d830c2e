// The dialog's decoder routines on the virtual line: the wait for the
// download program's menu line, and the two YMODEM entry operations.
#include "support/dialog_harness.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::DialogHarness;
using testsupport::ScriptedPeer;

namespace {

// Members are built in declaration order: the line needs the peer, and the harness needs the
// line's path.
struct DecoderDialogTest : ::testing::Test {
    plat::VirtualClock clock{0};
    plat::ScopedClock scoped{clock};
    ScriptedPeer peer;
    plat::VirtualLine line{peer};
    DialogHarness h{{testsupport::Port(line.Path(), "virtual decoder")}};

    void SetUp() override
    {
        // The drain and ClearEvents leave Written() holding only the bytes that each test itself
        // causes.
        h.dlg.OpenComPortHighSpeed();
        ASSERT_TRUE(h.dlg.m_port.m_bReady);
        h.dlg.m_port.DrainInputFast();
        line.ClearEvents();
    }
};

} // namespace

TEST_F(DecoderDialogTest, WaitForLineMatchesAWholeLineOnly)
{
    // 1500 characters is longer than any line the routine keeps. In the 999-character case, 992
    // 'b' plus the 7 characters of "x. Exit" is a whole line that merely ends in the text, so it
    // must not match.
    std::string const longLine(1500, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        int expect;
    } const cases[] = {
        {"menu, then the line", "1. Download\r\n5. Flash\r\nx. Exit\r\n", 1},
        {"LF alone ends a line", "x. Exit\n", 1},
        {"a blank after it", "x. Exit \r\n", 0},
        {"other case", "X. EXIT\r\n", 0},
        {"no line end", "x. Exit", 0},
        {"over the buffer, then the line", longLine + "\r\nx. Exit\r\n", 1},
        {"over the buffer, ending in the text", longLine + "x. Exit\r\n", 0},
        {"999 characters, ending in the text", std::string(992, 'b') + "x. Exit\r\n", 0},
        {"silence", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes arrive 50 ms after the wait starts; the silence case sends nothing.
        if (!c.bytes.empty())
            peer.SendAt(clock.NowMs() + 50, Bytes(c.bytes));
        std::uint64_t const start = clock.NowMs();
        EXPECT_EQ(h.dlg.WaitForLine("x. Exit"), c.expect);
        if (c.expect == 0) { // ended by a read window of 100 + 1000 ms without a byte
            EXPECT_GE(clock.NowMs() - start, 1100u);
        }
    }
}

TEST_F(DecoderDialogTest, WaitForLineGivesUpOnABoardThatNeverStopsTalking)
{
    // 310 KB over 100 s, never the menu's last line.
    std::uint64_t const start = clock.NowMs();
    // 31 bytes every 10 ms for 100 s is 10000 sends, 310000 bytes.
    peer.SendEvery(Bytes("Serial download program ready\r\n"), 10, start, start + 100000);
    EXPECT_EQ(h.dlg.WaitForLine("x. Exit"), 0);
    // The routine gives up before the talk stops, so steady traffic alone does not keep it
    // waiting.
    EXPECT_LT(clock.NowMs(), start + 100000);
}

TEST_F(DecoderDialogTest, BootLoaderBatchReportsOnlyATimeOut)
{
    {
        SCOPED_TRACE("no receiver");
        // With no receiver the result is 1, yet the progress range, the transfer size and "  0 %"
        // are already set, and nothing is written to the line.
        EXPECT_EQ(h.dlg.YmodemSendBootLoader(), 1);
        EXPECT_EQ(h.dlg.m_transferSize, 57192u);
        EXPECT_EQ(h.desk.Range(IDC_PROGRESS), std::make_pair(0, 57192));
        EXPECT_EQ(h.dlg.m_percentText, "  0 %");
        EXPECT_TRUE(line.Written().empty());
    }
    {
        SCOPED_TRACE("a receiver that cancels");
        // After the sender's first drain, a read window of 200 ms here.
        peer.SendAt(clock.NowMs() + 300, Bytes("C"));
        peer.OnByte(0x01, Bytes({0x06, 'C'}));                  // block 0: ACK C
        peer.OnByte(0x02, Bytes({0x18, 0x18}), 0, ScriptedPeer::kAlways); // data: CAN CAN
        // A cancelling receiver returns 0, the same as success; only a time-out returns 1.
        EXPECT_EQ(h.dlg.YmodemSendBootLoader(), 0);
        EXPECT_FALSE(line.Written().empty());
    }
}

TEST_F(DecoderDialogTest, TroubleTheResultDoesNotTellGoesIntoTheLog)
{
    {
        SCOPED_TRACE("a line that never goes quiet");
        std::uint64_t const start = clock.NowMs();
        // A '#' every 50 ms for 60 s, so the line never stays quiet.
        peer.SendEvery(Bytes("#"), 50, start, start + 60000);
        h.dlg.m_logText.clear();
        EXPECT_EQ(h.dlg.YmodemSendBootLoader(), 1) << "a time-out: the worker shows its communication error";
        // The result comes within 6 s, with nothing written; only the log tells the cause.
        EXPECT_LT(clock.NowMs() - start, 6000u);
        EXPECT_NE(h.dlg.m_logText.find("did not go quiet"), std::string::npos) << h.dlg.m_logText;
        EXPECT_TRUE(line.Written().empty());
    }
    {
        SCOPED_TRACE("a board that hangs up");
        // The hang-up is reported as 0, with the cause named in the log.
        peer.HangUpAt(clock.NowMs());
        h.dlg.m_logText.clear();
        EXPECT_EQ(h.dlg.YmodemSendBootLoader(), 0);
        EXPECT_NE(h.dlg.m_logText.find("hung up"), std::string::npos) << h.dlg.m_logText;
    }
}

TEST_F(DecoderDialogTest, ImageBatchSendsNothingForAFileItCannotUse)
{
    testsupport::TempDir scratch("tarvel-decoder-");
    fs::path const dir = scratch.Path();
    fs::path const huge = dir / "tlv_rootfs.bin";
    std::ofstream(huge).close();
    std::error_code ec;
    // 0x100000000 is 4 GiB; the error_code form reports a failed resize instead of throwing.
    fs::resize_file(huge, 0x100000000ull, ec);

    // A ready receiver must still get nothing for an unusable file.
    peer.SendAt(clock.NowMs() + 300, Bytes("C")); // a receiver is ready all the same
    EXPECT_EQ(h.dlg.YmodemSendFile((dir / "missing.bin").string()), tarvel::INSTREAM_ERROR);
    // The size check runs only if the resize worked.
    if (!ec) { // sparse: no disk space used
        EXPECT_EQ(h.dlg.YmodemSendFile(huge.string()), tarvel::INSTREAM_TOO_LARGE);
    }
    EXPECT_TRUE(line.Written().empty());
    // A transfer size of 0 shows that no batch header was prepared.
    EXPECT_EQ(h.dlg.m_transferSize, 0u); // no batch was announced
}
