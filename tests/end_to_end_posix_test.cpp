// End-to-end cases that need POSIX facilities: pipes and FIFOs as input,
// /dev/full and /dev/zero, symbolic links and resource limits.
#include "end_to_end.h"

#include <cstdlib>
#include <thread>

#include <sys/stat.h>

namespace {

TEST_F(GlimbrelRun, FailedWriteIntoADeviceIsReportedAndLeavesTheLinkAndTheDevice)
{
    // A device is written in place, as a plain open would; the link to it is
    // neither replaced nor removed.
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    fs::create_symlink("/dev/full", image_path());
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_TRUE(fs::is_symlink(image_path()));
    EXPECT_EQ(fs::read_symlink(image_path()), "/dev/full");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "no temporary file left";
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

} // namespace
