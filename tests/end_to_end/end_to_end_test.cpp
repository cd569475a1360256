// Runs the built glimbrel binary in a fresh directory per test and checks what
// a user or a build script sees: the exact console bytes, the exit status and
// the bytes of boot_img_crc32.bin, or that it is absent or untouched. These
// cases hold on every platform; the console bytes and the failure status are
// the platform's own (see end_to_end.h).
#include "end_to_end/end_to_end.h"
#include "shared/abc_image.h"
#include "shared/load_address_cases.h"

namespace {

// Each case sets up files, starts the packager through run() with an argument list, and compares
// the returned out and exitStatus before looking at image_path(). Expected images come from
// expected_image(payload, address), except in the first case, which spells the bytes out. Where a
// run must fail or write nothing, an earlier image or the image's absence is the proof, so that
// state has to be set before run() and checked after it.
TEST_F(GlimbrelRun, PacksAbcIntoTheExactImage)
{
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, address_line("8000000") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);

    // Built without expected_image(), so a mistake in that helper cannot hide here. The header
    // start is padded with zeros to 1024 bytes and the payload follows, 1027 bytes in all.
    bytes expected = abc_image_header_start;
    expected.resize(1024, 0);
    expected.insert(expected.end(), {0x61, 0x62, 0x63});
    EXPECT_EQ(read_file(image_path()), expected);
}

TEST_F(GlimbrelRun, EmptyPayloadGivesAHeaderOnly)
{
    write_file(dir_ / "empty.bin", {});
    const auto result = run({"empty.bin", "0"});
    EXPECT_EQ(result.out, address_line("0") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);
    const auto image = read_file(image_path());
    EXPECT_EQ(image, expected_image({}, 0));
    // A fatal check, because the next line forms iterators up to offset 36 and would run past the
    // end of a shorter image.
    ASSERT_EQ(image.size(), 1024u);
    // The payload CRC sits at offset 32, after eight 4-byte fields. Over no bytes it is all ones,
    // where a CRC-32 with a final inversion would give zero.
    EXPECT_EQ(bytes(image.begin() + 32, image.begin() + 36), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(GlimbrelRun, LargePayloadMatchesTheReference)
{
    // 3145731 bytes, which is no multiple of four, so the last three bytes form an incomplete
    // word.
    const bytes payload = random_payload(3 * 1024 * 1024 + 3, 99);
    write_file(dir_ / "firmware.bin", payload);
    const auto result = run({"firmware.bin", "0x20000000"});
    EXPECT_EQ(result.out, address_line("20000000") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x20000000u));
}

// From 8 MiB the payload is read in 2 MiB steps with the CRC of each
// computed on a second thread: on either side of that size and past a
// step's end, the image is the reference's.
TEST_F(GlimbrelRun, PayloadsReadBesideTheCrcThreadMatchTheReference)
{
    constexpr std::size_t mib = std::size_t{1} << 20;
    for (const std::size_t size : {8 * mib - 1, 8 * mib, 10 * mib + 3}) {
        const bytes payload = random_payload(size, static_cast<unsigned>(size));
        write_file(dir_ / "firmware.bin", payload);
        fs::remove(image_path());
        const auto result = run({"firmware.bin", "0x8000000"});
        EXPECT_EQ(result.out, address_line("8000000") + s_successLine) << size;
        EXPECT_EQ(result.exitStatus, 0u) << size;
        EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x8000000u)) << size;
    }
}

TEST_F(GlimbrelRun, StoresAndPrintsTheParsedLoadAddress)
{
    const bytes payload = bytes_of("payload");
    write_file(dir_ / "p.bin", payload);
    for (const auto& c : s_loadAddressCases) {
        // No image left from the case before can pass for this one's.
        fs::remove(image_path());
        const auto result = run({"p.bin", c.text});
        EXPECT_EQ(result.out, address_line(c.printed) + s_successLine) << "\"" << c.text << "\"";
        EXPECT_EQ(result.exitStatus, 0u) << "\"" << c.text << "\"";
        EXPECT_TRUE(read_file(image_path()) == expected_image(payload, c.value)) << "\"" << c.text << "\"";
    }
}

TEST_F(GlimbrelRun, WrongArgumentCountPrintsOnlyUsageAndTouchesNothing)
{
    write_file(dir_ / "a.bin", bytes_of("a"));
    const bytes old_image = bytes_of("an earlier image");
    write_file(image_path(), old_image);
    // No, one and three arguments, so both sides of the accepted count of two are covered. The
    // status stays 0 for these, unlike for a file that cannot be opened.
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.bin"}, {"a.bin", "0x8000000", "extra"}};
    for (const auto& args : argument_lists) {
        const auto result = run(args);
        EXPECT_EQ(result.out, s_usageLine) << args.size() << " arguments";
        EXPECT_EQ(result.exitStatus, 0u) << args.size() << " arguments";
        EXPECT_EQ(read_file(image_path()), old_image) << args.size() << " arguments";
    }
}

TEST_F(GlimbrelRun, MissingInputIsReportedWithItsPathAndNothingIsWritten)
{
    const bytes old_image = bytes_of("an earlier image");
    write_file(image_path(), old_image);
    // The element type is std::string rather than const char* because the expected message is
    // built with +. The path must come back exactly as given, with its "./" and its space.
    for (const std::string path : {"missing.bin", "no/such/dir/fw.bin", "./with space.bin"}) {
        const auto result = run({path, "0x8000000"});
        EXPECT_EQ(result.out, console("Cannot open file: " + path + "\r\n"));
        EXPECT_EQ(result.exitStatus, s_failureStatus);
        EXPECT_EQ(read_file(image_path()), old_image);
    }
}

TEST_F(GlimbrelRun, OverwritesAnEarlierImageAndCanTakeItAsInput)
{
    // Longer than the 1027-byte image that replaces it, so old bytes left at the end would show.
    write_file(image_path(), random_payload(5000, 1));
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    ASSERT_EQ(run({"abc.bin", "0x8000000"}).exitStatus, 0u);
    const bytes first = read_file(image_path());
    EXPECT_EQ(first, expected_image(bytes_of("abc"), 0x08000000u));

    // Input and output are now the same file, so the payload must be complete before the old image
    // is replaced. The result is 1024 + 1027 = 2051 bytes.
    const auto result = run({s_imageName, "0x100"});
    EXPECT_EQ(result.out, address_line("100") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(first, 0x100u));
}

TEST_F(GlimbrelRun, OutputLandsInTheWorkingDirectory)
{
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "sub" / "fw.bin", bytes_of("firmware"));
    const auto result = run({"sub/fw.bin", "1"});
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(bytes_of("firmware"), 1));
    EXPECT_FALSE(fs::exists(dir_ / "sub" / s_imageName));
}

TEST_F(GlimbrelRun, OutputThatCannotBeCreatedIsReportedAfterTheAddressLine)
{
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    // A directory under the image's name makes opening it for writing fail whatever the user's
    // rights.
    fs::create_directory(image_path());
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, console("loadAddress=8000000\r\nCannot open file: boot_img_crc32.bin\r\n"));
    EXPECT_EQ(result.exitStatus, s_failureStatus);
    EXPECT_TRUE(fs::is_directory(image_path()));
}

TEST_F(GlimbrelRun, PayloadsBeyondTheSignedSizeLimitAreRefusedBeforeReading)
{
    // 2^31 - 1024 is the first size whose image length leaves the signed
    // 32-bit range; 4 GiB + 3 would wrap to 3 in a 32-bit size.
    for (const std::uintmax_t size : {std::uintmax_t{0x80000000u - 1024u}, std::uintmax_t{0x100000003u}}) {
        // A sparse file has the full length without gigabytes being written to disk.
        make_sparse_file(dir_ / "huge.bin", size);
        const auto result = run({"huge.bin", "0x8000000"});
        EXPECT_EQ(result.out, console("File too large: huge.bin\r\n")) << size;
        EXPECT_EQ(result.exitStatus, s_failureStatus) << size;
        EXPECT_FALSE(image_exists()) << size;
    }
}

} // namespace
