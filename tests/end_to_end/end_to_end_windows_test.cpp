// End-to-end cases for the Windows console: the C runtime's wildcard expansion
// of the command line, text-mode standard output, the whole 32-bit exit code,
// and image files that stay binary.
#include "end_to_end/end_to_end.h"

namespace {

// These cases spell out console bytes and statuses literally instead of using the shared helpers,
// so they pin what Windows really delivers. Text mode turns each "\n" into "\r\n": lines the
// program ends with "\r\n" arrive as "\r\r\n", while the success line, ended with "\n" alone,
// arrives with one "\r". Patterns are passed to run() as they stand, and the outcome shows how
// many arguments the program received.
TEST_F(GlimbrelRun, ConsoleLinesArriveWithTextModeLineEnds)
{
    const auto usage = run({});
    EXPECT_EQ(usage.out, "Usage: glimbrel <file patch> <load address> \r\r\n");
    EXPECT_EQ(usage.exitStatus, 0u);

    write_file(dir_ / "abc.bin", bytes_of("abc"));
    const auto packed = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(packed.out, "loadAddress=8000000\r\r\nThe new boot image has been generated!\r\n");
    EXPECT_EQ(packed.exitStatus, 0u);

    const auto missing = run({"missing.bin", "0x8000000"});
    EXPECT_EQ(missing.out, "Cannot open file: missing.bin\r\r\n");
    EXPECT_EQ(missing.exitStatus, 0xFFFFFFFFu) << "main's -1, unchanged";
    // The low byte of -1, which is all that a POSIX exit status keeps.
    EXPECT_EQ(missing.exitStatus & 0xFFu, 255u);
}

TEST_F(GlimbrelRun, PatternMatchingTwoFilesBecomesTwoArguments)
{
    write_file(dir_ / "a.bin", bytes_of("a"));
    write_file(dir_ / "b.bin", bytes_of("b"));
    // Expands to a.bin and b.bin, which with the address makes three arguments, so the usage line
    // appears and nothing is packed.
    const auto result = run({"*.bin", "0x8000000"});
    EXPECT_EQ(result.out, "Usage: glimbrel <file patch> <load address> \r\r\n");
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, PatternMatchingOneFilePacksThatFile)
{
    const bytes payload = bytes_of("firmware");
    write_file(dir_ / "fw.bin", payload);
    write_file(dir_ / "notes.txt", bytes_of("not a payload"));
    for (const char* pattern : {"*.bin", "f?.bin"}) {
        const auto result = run({pattern, "0x100"});
        EXPECT_EQ(result.out, "loadAddress=100\r\r\nThe new boot image has been generated!\r\n") << pattern;
        EXPECT_EQ(result.exitStatus, 0u) << pattern;
        EXPECT_EQ(read_file(image_path()), expected_image(payload, 0x100u)) << pattern;
        // The image's own name ends in .bin, so if it stayed, a later "*.bin" would match two
        // files and give the usage line. Removing it also keeps one pass from passing on the
        // other's image.
        fs::remove(image_path());
    }
}

TEST_F(GlimbrelRun, PatternMatchingNothingStaysLiteral)
{
    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    const auto result = run({"*.hex", "0x100"});
    EXPECT_EQ(result.out, "Cannot open file: *.hex\r\r\n");
    EXPECT_EQ(result.exitStatus, 0xFFFFFFFFu);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, ImageBytesAreNotTranslated)
{
    // Line ends and the old end-of-file byte 0x1A, which a text-mode write
    // or read would change.
    const bytes payload = {'\n', '\r', '\n', 0x1A, '\r', 0x00, '\n', 0x1A, 0xFF, '\n'};
    write_file(dir_ / "fw.bin", payload);
    // The address carries the same critical bytes into the header, so header and payload are both
    // covered. It is printed in lower case without its leading zero.
    const auto result = run({"fw.bin", "0x0A0D0A1A"});
    EXPECT_EQ(result.out, "loadAddress=a0d0a1a\r\r\nThe new boot image has been generated!\r\n");
    // A text-mode write would put a "\r" before each of the payload's four "\n" bytes and make the
    // image longer.
    EXPECT_EQ(read_file(image_path()), expected_image(payload, 0x0A0D0A1Au));
}

TEST_F(GlimbrelRun, DirectoryAsInputCannotBeOpened)
{
    // On POSIX systems a directory can be opened for reading and only the read fails; on Windows
    // the open itself fails, so the message is the one for a missing file.
    fs::create_directory(dir_ / "firmware");
    const auto result = run({"firmware", "0x8000000"});
    EXPECT_EQ(result.out, "Cannot open file: firmware\r\r\n");
    EXPECT_EQ(result.exitStatus, 0xFFFFFFFFu);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, ReadOnlyImageCannotBeOpenedAndStaysAsItWas)
{
    // Opening a read-only file for writing fails on Windows, so replacing it
    // by a rename must not succeed where that open would not.
    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    const bytes earlier = bytes_of("earlier image");
    write_file(image_path(), earlier);
    // With every write bit removed, the file gets the Windows read-only attribute.
    fs::permissions(image_path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto result = run({"fw.bin", "0x100"});
    // The address line comes first, so the input was accepted and only the output failed.
    EXPECT_EQ(result.out, "loadAddress=100\r\r\nCannot open file: boot_img_crc32.bin\r\r\n");
    EXPECT_EQ(result.exitStatus, 0xFFFFFFFFu);
    EXPECT_EQ(read_file(image_path()), earlier);
    // Windows' ordinary file deletion refuses a read-only file, so write access is restored for
    // the directory's removal.
    fs::permissions(image_path(), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(GlimbrelRun, ReplacingAnImageLeavesNoTemporaryFile)
{
    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    write_file(image_path(), bytes_of("earlier image"));
    const auto result = run({"fw.bin", "0x100"});
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(bytes_of("firmware"), 0x100));
    // Exactly fw.bin and the image. A temporary file left beside them would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

} // namespace
