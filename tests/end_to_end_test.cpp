// Runs the built glimbrel binary in a fresh directory per test and checks what
// a user or a build script sees: the exact stdout bytes, the exit status and
// the bytes of boot_img_crc32.bin, or that it is absent or untouched.
#include "abc_image.h"
#include "crc32_reference.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* s_usageLine = "Usage: glimbrel <file patch> <load address> \r\n";
constexpr const char* s_successLine = "The new boot image has been generated!\n";
constexpr const char* s_imageName = "boot_img_crc32.bin";

using bytes = std::vector<std::uint8_t>;

struct run_result {
    int exitStatus; // as a POSIX shell sees it: -1 arrives as 255
    std::string out;
};

// Conditions for one run of the tool; a member left unset changes nothing for the child.
struct run_options {
    std::optional<std::string> stdinData;
    std::optional<rlim_t> addressSpaceLimit;
    std::optional<rlim_t> fileSizeLimit;
    std::vector<std::string> environment; // NAME=value, replacing any inherited NAME
};

// Builds the child's environment from the inherited one, leaving out the entries that an override
// replaces.
std::vector<std::string> child_environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        // The name keeps its equals sign, so an override PATH=/x replaces PATH=/bin but leaves
        // PATHEXT=.exe alone.
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const auto& o : overrides) {
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            result.push_back(inherited);
        }
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

// Starts the tool in the given directory, feeds its standard input from a thread, collects its
// standard output and waits for it to end. Standard error is not redirected and goes wherever the
// tests' own goes.
run_result run_tool(const fs::path& directory, const std::vector<std::string>& args, const run_options& options = {})
{
    std::vector<std::string> storage{GLIMBREL_EXECUTABLE};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execve wants a null-terminated array of writable pointers. These point into the strings of
    // storage, which must not change from here on.
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Built before the fork because allocating memory is not async-signal-safe.
    std::vector<std::string> environment = child_environment(options.environment);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int out_pipe[2];
    int in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {-1, {}};
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(directory.c_str()) != 0) {
            // 126 and 127 follow the shell's convention for a command that could not be run, so a
            // failed start does not look like the tool's own 255.
            _exit(126);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        if (options.stdinData) {
            dup2(in_pipe[0], STDIN_FILENO);
        } else {
            // Without input data the tool reads an immediate end of file, not the terminal of
            // whoever runs the tests.
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
        }
        // The child must drop its copy of the input pipe's write end in particular, or it would
        // itself keep its standard input from ever reaching the end.
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(in_pipe[0]);
        close(in_pipe[1]);
        // Limits set here survive the exec, so they bind the tool and leave the test process as it
        // was.
        if (options.addressSpaceLimit) {
            const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.fileSizeLimit) {
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held this write end, the read loop below would wait for ever after the tool
    // had exited.
    close(out_pipe[1]);
    close(in_pipe[0]);
    // Input is sent from a thread of its own because a pipe holds only a limited amount: with one
    // thread, the parent could block writing while the tool blocks on output nobody reads.
    std::thread feeder([&] {
        if (options.stdinData) {
            const std::string& data = *options.stdinData;
            std::size_t sent = 0;
            // A write to a pipe may take only part of the data, so the loop goes on from what was
            // accepted.
            while (sent < data.size()) {
                const ssize_t n = write(in_pipe[1], data.data() + sent, data.size() - sent);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
        // Closing the write end is what gives the tool its end of file.
        close(in_pipe[1]);
    });
    run_result result{-1, {}};
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.out.append(chunk, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    // The feeder uses in_pipe and options by reference, so it has to finish before this function
    // returns.
    feeder.join();
    int status = 0;
    waitpid(child, &status, 0);
    // A death by signal is moved out of the 0 to 255 range of exit statuses: SIGKILL, signal 9,
    // gives 1009 and cannot pass for an exit status.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

// A file that cannot be opened gives an empty vector, so comparing with a non-empty expected image
// also catches a missing file.
bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

// Appends the word with its lowest byte first, whatever the host's byte order: 0x08000000 becomes
// 00 00 00 08.
void put_le32(bytes& out, std::uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// The image as a loader expects it, assembled independently of the tool.
bytes expected_image(const bytes& payload, std::uint32_t load_address)
{
    // The four letters and eight words fill bytes 0 to 35, which puts the CRC at offset 32.
    bytes image{'I', 'H', 'D', 'R'};
    put_le32(image, load_address);
    put_le32(image, 1);
    put_le32(image, static_cast<std::uint32_t>(payload.size()));
    put_le32(image, 1);
    put_le32(image, 1024);
    put_le32(image, 0);
    put_le32(image, 0);
    // The CRC covers the payload alone, not the header.
    put_le32(image, image_crc_reference(payload.data(), payload.size()));
    // Zeros pad the header to 1024 bytes, so the payload starts at that offset.
    image.resize(1024, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// The engine is seeded anew on each call, so a payload does not depend on which cases ran before.
bytes random_payload(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    return random_bytes(rng, size);
}

// Growing an empty file makes it read as zeros; on a file system with sparse files, sizes of 2 GiB
// and more then take almost no disk space or time.
void make_sparse_file(const fs::path& path, std::uintmax_t size)
{
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

// Gives each case its own temporary directory, which is the tool's working directory and so the
// place where the image appears.
class GlimbrelRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "glimbrel-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        // The error code overload keeps a failed cleanup from throwing out of the fixture.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    run_result run(const std::vector<std::string>& args, const run_options& options = {})
    {
        return run_tool(dir_, args, options);
    }

    fs::path image_path() const { return dir_ / s_imageName; }
    // Looks at the link itself and does not follow it, so a symbolic link left at the image path
    // still counts as an image.
    bool image_exists() const { return fs::symlink_status(image_path()).type() != fs::file_type::not_found; }

    fs::path dir_;
};

TEST_F(GlimbrelRun, PacksAbcIntoTheExactImage)
{
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, std::string("loadAddress=8000000\r\n") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0);

    // This expectation comes from stored header bytes and not from expected_image, so a mistake in
    // that helper cannot hide one in the tool.
    bytes expected = abc_image_header_start;
    expected.resize(1024, 0);
    expected.insert(expected.end(), {0x61, 0x62, 0x63});
    EXPECT_EQ(read_file(image_path()), expected);
}

TEST_F(GlimbrelRun, EmptyPayloadGivesAHeaderOnly)
{
    write_file(dir_ / "empty.bin", {});
    const auto result = run({"empty.bin", "0"});
    EXPECT_EQ(result.out, std::string("loadAddress=0\r\n") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0);
    const auto image = read_file(image_path());
    EXPECT_EQ(image, expected_image({}, 0));
    ASSERT_EQ(image.size(), 1024u);
    // With no payload the CRC field holds the start value 0xFFFFFFFF. The common CRC-32, which
    // inverts its result at the end, would give 0 here.
    EXPECT_EQ(bytes(image.begin() + 32, image.begin() + 36), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(GlimbrelRun, LargePayloadMatchesTheReference)
{
    const bytes payload = random_payload(3 * 1024 * 1024 + 3, 99);
    write_file(dir_ / "firmware.bin", payload);
    const auto result = run({"firmware.bin", "0x20000000"});
    EXPECT_EQ(result.out, std::string("loadAddress=20000000\r\n") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two vectors of 3 MiB.
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x20000000u));
}

struct address_case {
    const char* argument;
    std::uint32_t stored;
    const char* printed;
};

TEST_F(GlimbrelRun, StoresAndPrintsTheParsedLoadAddress)
{
    // The expected values follow strtoul's base 0 rules: 010 is octal 8, 08000000 stops at the 8
    // and gives 0, and 0x1000zz stops at the first z. In 0x1000abc the letters are hex digits and
    // count. Text without a number gives 0, -1 wraps to 0xFFFFFFFF, and a value above 32 bits is
    // held at 0xFFFFFFFF.
    const address_case cases[] = {
        {"0x8000000", 0x08000000u, "8000000"},
        {"010", 8u, "8"},
        {"abc", 0u, "0"},
        {"-1", 0xFFFFFFFFu, "ffffffff"},
        {"0x1000zz", 0x1000u, "1000"},
        {"0x1000abc", 0x01000ABCu, "1000abc"},
        {"08000000", 0u, "0"},
        {"0x100000000", 0xFFFFFFFFu, "ffffffff"},
    };
    const bytes payload = bytes_of("payload");
    write_file(dir_ / "p.bin", payload);
    for (const auto& c : cases) {
        const auto result = run({"p.bin", c.argument});
        EXPECT_EQ(result.out, "loadAddress=" + std::string(c.printed) + "\r\n" + s_successLine) << c.argument;
        EXPECT_EQ(result.exitStatus, 0) << c.argument;
        EXPECT_TRUE(read_file(image_path()) == expected_image(payload, c.stored)) << c.argument;
    }
}

TEST_F(GlimbrelRun, WrongArgumentCountPrintsOnlyUsageAndTouchesNothing)
{
    write_file(dir_ / "a.bin", bytes_of("a"));
    const bytes old_image = bytes_of("an earlier image");
    write_file(image_path(), old_image);
    // None, one too few and one too many; the last two name an existing input, so only the count
    // can be what stops the tool.
    const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.bin"}, {"a.bin", "0x8000000", "extra"}};
    for (const auto& args : argument_lists) {
        const auto result = run(args);
        EXPECT_EQ(result.out, s_usageLine) << args.size() << " arguments";
        // The usage message comes with status 0, unlike the other refusals, which give 255.
        EXPECT_EQ(result.exitStatus, 0) << args.size() << " arguments";
        EXPECT_EQ(read_file(image_path()), old_image) << args.size() << " arguments";
    }
}

TEST_F(GlimbrelRun, MissingInputIsReportedWithItsPathAndNothingIsWritten)
{
    const bytes old_image = bytes_of("an earlier image");
    write_file(image_path(), old_image);
    // A missing file, a missing directory and a name with a blank: the message must repeat the
    // path exactly as it was given.
    for (const std::string path : {"missing.bin", "no/such/dir/fw.bin", "./with space.bin"}) {
        const auto result = run({path, "0x8000000"});
        EXPECT_EQ(result.out, "Cannot open file: " + path + "\r\n");
        EXPECT_EQ(result.exitStatus, 255);
        EXPECT_EQ(read_file(image_path()), old_image);
    }
}

TEST_F(GlimbrelRun, OverwritesAnEarlierImageAndCanTakeItAsInput)
{
    // The earlier image is longer than the 1027 bytes that replace it, so leftover bytes at the
    // end would show up in the comparison.
    write_file(image_path(), random_payload(5000, 1));
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    ASSERT_EQ(run({"abc.bin", "0x8000000"}).exitStatus, 0);
    const bytes first = read_file(image_path());
    EXPECT_EQ(first, expected_image(bytes_of("abc"), 0x08000000u));

    // Input and output are the same file here. The tool must have read all 1027 bytes before it
    // opens the image for writing, and the result is 1024 + 1027 = 2051 bytes.
    const auto result = run({s_imageName, "0x100"});
    EXPECT_EQ(result.out, std::string("loadAddress=100\r\n") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(read_file(image_path()), expected_image(first, 0x100u));
}

TEST_F(GlimbrelRun, OutputLandsInTheWorkingDirectory)
{
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "sub" / "fw.bin", bytes_of("firmware"));
    const auto result = run({"sub/fw.bin", "1"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(read_file(image_path()), expected_image(bytes_of("firmware"), 1));
    // The image belongs in the working directory, not next to the input file.
    EXPECT_FALSE(fs::exists(dir_ / "sub" / s_imageName));
}

TEST_F(GlimbrelRun, OutputThatCannotBeCreatedIsReportedAfterTheAddressLine)
{
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    // A directory in the image's place makes the open fail, even for root.
    fs::create_directory(image_path());
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot open file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_TRUE(fs::is_directory(image_path()));
}

TEST_F(GlimbrelRun, FailedWriteRemovesThePartialImage)
{
    write_file(dir_ / "abc.bin", bytes_of("abc"));
    // Writes to /dev/full fail with a full-disk error although opening it works, which reaches the
    // write error path without filling a disk.
    fs::create_symlink("/dev/full", image_path());
    const auto result = run({"abc.bin", "0x8000000"});
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255);
    // What has to be gone is the link at the image path; /dev/full itself is not looked at.
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, FileSizeLimitFailsTheWriteInsteadOfKillingTheTool)
{
    write_file(dir_ / "fw.bin", random_payload(100000, 3));
    run_options limited;
    // The image needs 101024 bytes, far above this limit. Going over it raises SIGXFSZ, whose
    // default action kills the process and would show up as a status above 1000, so 255 proves
    // that the tool reported the error itself.
    limited.fileSizeLimit = 4096;
    const auto result = run({"fw.bin", "0x8000000"}, limited);
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, DirectoryAsInputCannotBeRead)
{
    // On Linux a directory can be opened for reading and only the read fails, hence the message
    // about reading and not about opening.
    fs::create_directory(dir_ / "firmware");
    const auto result = run({"firmware", "0x8000000"});
    EXPECT_EQ(result.out, "Cannot read file: firmware\r\n");
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, PayloadsFromAFifoAndFromStdinGiveTheSameImageAsAFile)
{
    // Larger than the first read chunk, so the stream buffer has to grow.
    const bytes payload = random_payload(300 * 1024 + 1, 5);
    const std::string payload_text(payload.begin(), payload.end());

    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread
    // while the tool runs.
    std::thread writer([&] {
        std::ofstream fifo(dir_ / "pipe", std::ios::binary);
        fifo.write(payload_text.data(), static_cast<std::streamsize>(payload_text.size()));
    });
    const auto from_fifo = run({"pipe", "0x8000000"});
    writer.join();
    EXPECT_EQ(from_fifo.out, std::string("loadAddress=8000000\r\n") + s_successLine);
    EXPECT_EQ(from_fifo.exitStatus, 0);
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x08000000u));
    // Without this the second half could pass on the image left by the first.
    fs::remove(image_path());

    run_options piped;
    piped.stdinData = payload_text;
    const auto from_stdin = run({"/dev/stdin", "0x8000000"}, piped);
    EXPECT_EQ(from_stdin.out, std::string("loadAddress=8000000\r\n") + s_successLine);
    EXPECT_EQ(from_stdin.exitStatus, 0);
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x08000000u));
}

TEST_F(GlimbrelRun, PayloadsBeyondTheSignedSizeLimitAreRefusedBeforeReading)
{
    // 2^31 - 1024 is the first size whose image length leaves the signed
    // 32-bit range; 4 GiB + 3 would wrap to 3 in a 32-bit size.
    for (const std::uintmax_t size : {std::uintmax_t{0x80000000u - 1024u}, std::uintmax_t{0x100000003u}}) {
        // The size is known from the file system, so the tool can refuse the file without reading
        // its contents.
        make_sparse_file(dir_ / "huge.bin", size);
        const auto result = run({"huge.bin", "0x8000000"});
        EXPECT_EQ(result.out, "File too large: huge.bin\r\n") << size;
        EXPECT_EQ(result.exitStatus, 255) << size;
        EXPECT_FALSE(image_exists()) << size;
    }
}

TEST_F(GlimbrelRun, EndlessStreamIsRefusedAtTheSizeLimit)
{
    // This input never ends and has no useful size to ask for in advance, so the limit has to be
    // applied while reading.
    const auto result = run({"/dev/zero", "0x8000000"});
    EXPECT_EQ(result.out, "File too large: /dev/zero\r\n");
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_FALSE(image_exists());
}

TEST_F(GlimbrelRun, BufferThatCannotBeAllocatedIsReported)
{
    // The largest accepted payload: not too large, but its 2 GiB buffer does
    // not fit under a 256 MiB limit.
    make_sparse_file(dir_ / "largest.bin", 0x80000000u - 1025u);
    // The size just below the refused one: 2147482623 bytes plus the 1024 byte header make
    // 2147483647, the largest signed 32-bit value. The failure must therefore come from the
    // allocation and not from the size check.
    run_options limited;
#if defined(GLIMBREL_SANITIZED)
    // AddressSanitizer reserves far more address space than any such limit,
    // so its allocator is told to fail large requests instead.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // An override replaces the inherited variable as a whole, so its old value is carried over in
    // front of the added settings.
    limited.environment.push_back(std::string("ASAN_OPTIONS=") + (inherited != nullptr ? inherited : "") +
                                  ":allocator_may_return_null=1:max_allocation_size_mb=256");
#else
    // 256 shifted left by 20 is 268435456 bytes, enough for the tool to start but not for the
    // buffer.
    limited.addressSpaceLimit = rlim_t{256} << 20;
#endif
    const auto result = run({"largest.bin", "0x8000000"}, limited);
    // The address line is absent, so the buffer is requested before the tool prints anything.
    EXPECT_EQ(result.out, "Out of memory\r\n");
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_FALSE(image_exists());
}

} // namespace
