// The input streams: what they deliver, the file stream's progress line, and
// the 64-bit sizes.
#include "decoder/bootloader_image.h"
#include "transfer/instream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Rewinds first because the stream position sits at the end of whatever was written to it, so
// fgetc would otherwise hit EOF at once; then collects every byte up to EOF into a string.
std::string Contents(std::FILE* f)
{
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<char>(c));
    return out;
}

} // namespace

TEST(InArrayTest, DeliversTheBuiltInImageInChunksThenEnds)
{
    tarvel::InArray image(BootLoaderImage, BOOTLOADER_IMAGE_SIZE);
    EXPECT_EQ(image.m_size, 57192u);
    std::vector<std::uint8_t> got;
    std::uint8_t chunk[1024];
    int n;
    // Reads 1024-byte chunks until Read returns zero or less: 57192 bytes come back as 55 full
    // chunks (56320 bytes) and a last chunk of 872, then 0.
    while ((n = image.Read(chunk, sizeof chunk)) > 0)
        got.insert(got.end(), chunk, chunk + n);
    // The loop must have ended on a clean end (0), not on an error code.
    EXPECT_EQ(n, 0);
    ASSERT_EQ(got.size(), 57192u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), BootLoaderImage));
    EXPECT_EQ(image.Read(chunk, sizeof chunk), 0); // stays at the end

    // A position past the size is a broken stream, not an end.
    image.m_pos = image.m_size + 1;
    // With the position one past the size, Read reports INSTREAM_ERROR rather than 0, so a caller
    // can tell a broken stream from a finished one.
    EXPECT_EQ(image.Read(chunk, sizeof chunk), tarvel::INSTREAM_ERROR);
}

TEST(InFileTest, ReadsTheFileAndWritesAProgressLineBeforeEachRead)
{
    testsupport::TempDir dir("tarvel-instream-");
    fs::path const file = dir.Path() / "tlv_vmlinux.bin";
    std::vector<char> data(1500, 'k');
    // The ofstream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Open looks at its size.
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

    // The progress lines go to this temporary file so the test can read them back.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    tarvel::InFile in(out);
    ASSERT_EQ(in.Open(file.string().c_str()), 0);
    EXPECT_EQ(in.m_size, 1500u);
    std::uint8_t chunk[1024];
    // 1500 bytes split as 1024 then 476, and the third read finds the end.
    EXPECT_EQ(in.Read(chunk, 1024), 1024);
    EXPECT_EQ(in.Read(chunk, 1024), 476);
    EXPECT_EQ(in.Read(chunk, 1024), 0);
    in.Close();
    EXPECT_FALSE(in.IsOpen());
    // Each line shows the position before its read, so the read that returns 0 still writes "1500
    // of 1500"; 1024 x 100 / 1500 = 68.27 is truncated to 68.
    EXPECT_EQ(Contents(out), "       0 bytes of 1500 -   0%\r"
                             "    1024 bytes of 1500 -  68%\r"
                             "    1500 bytes of 1500 - 100%\r");
    std::fclose(out);
}

TEST(InFileTest, PercentagesOfLargeImagesDoNotOverflow)
{
    testsupport::TempDir dir("tarvel-instream-");
    fs::path const file = dir.Path() / "small.bin";
    std::ofstream(file, std::ios::binary) << "abc";
    std::FILE* out = std::tmpfile();
    tarvel::InFile in(out);
    ASSERT_EQ(in.Open(file.string().c_str()), 0);
    // As far into a 100 MB image as 60 MB: 60,000,000 x 100 overflows 32 bits.
    in.m_size = 100000000;
    // The file holds only 3 bytes; size and position are forced so that only the progress line of
    // this one read matters, and a wide multiply gives 60,000,000 x 100 / 100,000,000 = 60.
    in.m_pos = 60000000;
    std::uint8_t chunk[16];
    in.Read(chunk, sizeof chunk);
    in.Close();
    EXPECT_EQ(Contents(out), "60000000 bytes of 100000000 -  60%\r");
    std::fclose(out);
    EXPECT_EQ(tarvel::PercentOf(4294967295u, 4294967295u), 100u);
    // A size of zero gives 0 percent instead of a division by zero.
    EXPECT_EQ(tarvel::PercentOf(0, 0), 0u);
}

TEST(InFileTest, OpenRefusesMissingFilesAndFilesOf4GiBOrMore)
{
    testsupport::TempDir dir("tarvel-instream-");
    tarvel::InFile in(nullptr);
    // A missing file fails Open and leaves the stream closed; a Read on it then also returns
    // INSTREAM_ERROR.
    EXPECT_EQ(in.Open((dir.Path() / "missing.bin").string().c_str()), tarvel::INSTREAM_ERROR);
    EXPECT_FALSE(in.IsOpen());
    std::uint8_t chunk[16];
    EXPECT_EQ(in.Read(chunk, sizeof chunk), tarvel::INSTREAM_ERROR);

    // Sparse files: no disk space is used.
    struct Case {
        std::uint64_t size;
        int expect;
    } const cases[] = {{0xFFFFFFFFull, 0}, {0x100000000ull, tarvel::INSTREAM_TOO_LARGE}};
    for (const Case& c : cases) {
        fs::path const file = dir.Path() / ("sparse" + std::to_string(c.size));
        std::ofstream(file).close();
        std::error_code ec;
        // The error_code overload reports failure instead of throwing, so a filesystem that cannot
        // make the file skips the test rather than failing it.
        fs::resize_file(file, c.size, ec);
        if (ec)
            GTEST_SKIP() << "no sparse files here: " << ec.message();
        // The same InFile is reused across cases; the Close at the end of each pass lets the next
        // Open start from a closed stream.
        EXPECT_EQ(in.Open(file.string().c_str()), c.expect) << c.size;
        EXPECT_EQ(in.IsOpen(), c.expect == 0);
        if (c.expect == 0) {
            EXPECT_EQ(in.m_size, c.size);
        }
        in.Close();
    }
}
