// End-to-end cases that need POSIX facilities: pipes and FIFOs as input,
// /dev/full and /dev/zero, symbolic links and resource limits.
#include "end_to_end.h"

#include <cstdlib>
#include <thread>

#include <sys/stat.h>

namespace {

TEST_F(GlimbrelRun, FailedWriteRemovesThePartialImage)
{
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    fs::create_symlink("/dev/full", image_path());
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, FileSizeLimitFailsTheWriteInsteadOfKillingTheTool)
{
    write_file(dir_ / "fw.bin", random_payload(100000, 3));
    run_options limited;
    limited.fileSizeLimit = 4096;
    const auto result = run({"fw.bin", "0x8000000"}, limited);
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, DirectoryAsInputCannotBeRead)
{
    fs::create_directory(dir_ / "firmware");
    const auto result = run({"firmware", "0x8000000"});
    EXPECT_EQ(result.out, "Cannot read file: firmware\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, PayloadsFromAFifoAndFromStdinGiveTheSameImageAsAFile)
{
    // Larger than the first read chunk, so the stream buffer has to grow.
    const bytes payload = random_payload(300 * 1024 + 1, 5);
    const std::string payload_text(payload.begin(), payload.end());

    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream fifo(dir_ / "pipe", std::ios::binary);
        fifo.write(payload_text.data(), static_cast<std::streamsize>(payload_text.size()));
    });
    const auto from_fifo = run({"pipe", "0x8000000"});
    writer.join();
    EXPECT_EQ(from_fifo.out, std::string("loadAddress=8000000\r\n") + s_successLine);
    EXPECT_EQ(from_fifo.exitStatus, 0u);
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x08000000u));
    fs::remove(image_path());

    run_options piped;
    piped.stdinData = payload_text;
    const auto from_stdin = run({"/dev/stdin", "0x8000000"}, piped);
    EXPECT_EQ(from_stdin.out, std::string("loadAddress=8000000\r\n") + s_successLine);
    EXPECT_EQ(from_stdin.exitStatus, 0u);
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x08000000u));
}

TEST_F(GlimbrelRun, EndlessStreamIsRefusedAtTheSizeLimit)
{
    const auto result = run({"/dev/zero", "0x8000000"});
    EXPECT_EQ(result.out, "File too large: /dev/zero\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, BufferThatCannotBeAllocatedIsReported)
{
    // The largest accepted payload: not too large, but its 2 GiB buffer does
    // not fit under a 256 MiB limit.
    make_sparse_file(dir_ / "largest.bin", 0x80000000u - 1025u);
    run_options limited;
#if defined(GLIMBREL_SANITIZED)
    // AddressSanitizer reserves far more address space than any such limit,
    // so its allocator is told to fail large requests instead.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    limited.environment.push_back(std::string("ASAN_OPTIONS=") + (inherited != nullptr ? inherited : "") +
                                  ":allocator_may_return_null=1:max_allocation_size_mb=256");
#else
    limited.addressSpaceLimit = std::uint64_t{256} << 20;
#endif
    const auto result = run({"largest.bin", "0x8000000"}, limited);
    EXPECT_EQ(result.out, "Out of memory\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());
}

// The CRC cap is read from the environment, which only the POSIX runner sets.
// A name that matches no path gets one warning on standard error and changes
// nothing else; an empty value counts as unset.
TEST_F(GlimbrelRun, UnknownCrcPathNameIsWarnedAboutAndChangesNothingElse)
{
    const bytes payload = random_payload(5000, 11);
    write_file(dir_ / "fw.bin", payload);
    const struct {
        const char* value;
        const char* err;
    } cases[] = {
        {"bogus", "warning: GLIMBREL_CRC32_PATH=bogus is not a CRC path (known: bytewise, slice16, pmull, pclmul, "
                  "vpclmul); using the fastest\n"},
        {"Slice16", "warning: GLIMBREL_CRC32_PATH=Slice16 is not a CRC path (known: bytewise, slice16, pmull, pclmul, "
                    "vpclmul); using the fastest\n"},
        {"", ""},
    };
    // The inspector's report as it is with the inherited environment.
    ASSERT_EQ(run({"fw.bin", "0x8000000"}).exitStatus, 0u);
    const auto plain = run_inspector(dir_, {s_imageName});
    ASSERT_EQ(plain.exitStatus, 0u) << plain.out;
    for (const auto& c : cases) {
        fs::remove(image_path());
        run_options options;
        options.environment.push_back(std::string("GLIMBREL_CRC32_PATH=") + c.value);
        const auto packed = run({"fw.bin", "0x8000000"}, options);
        EXPECT_EQ(packed.out, std::string("loadAddress=8000000\r\n") + s_successLine) << c.value;
        EXPECT_EQ(packed.err, c.err) << c.value;
        EXPECT_EQ(packed.exitStatus, 0u) << c.value;
        EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x08000000u)) << c.value;

        const auto inspected = run_inspector(dir_, {s_imageName}, options);
        EXPECT_EQ(inspected.out, plain.out) << c.value;
        EXPECT_EQ(inspected.err, c.err) << c.value;
        EXPECT_EQ(inspected.exitStatus, 0u) << c.value;
    }
}

} // namespace
