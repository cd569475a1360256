// End-to-end cases that need POSIX facilities: pipes and FIFOs as input,
// /proc and sysfs files, /dev/full and /dev/zero, symbolic and hard links,
// permissions, signals, standard descriptors and resource limits.
#include "end_to_end/end_to_end.h"
#include "end_to_end/posix_process.h"
#include "tool_location.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Names in the test directory besides the given ones: a temporary file left
// behind would show here.
std::vector<std::string> other_entries(const fs::path& dir, const std::vector<std::string>& known)
{
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            others.push_back(name);
        }
    }
    return others;
}

// Whether the user nobody, as which the runner starts the tool for
// permission cases, can reach and run the built tool: a build tree under a
// private directory such as /root cannot be.
bool unprivileged_user_can_run_the_tool()
{
    if (geteuid() != 0) {
        return true;
    }
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            _exit(2);
        }
        _exit(access(glimbrel_tool_path, R_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::perms permissions_of(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::mask;
}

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

TEST_F(GlimbrelRun, FileSizeLimitFailsTheWriteAndLeavesTheEarlierImage)
{
    write_file(dir_ / "fw.bin", random_payload(100000, 3));
    run_options limited;
    limited.fileSizeLimit = 4096;
    auto result = run({"fw.bin", "0x8000000"}, limited);
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());

    const bytes earlier = expected_image(bytes_of("earlier"), 0x100);
    write_file(image_path(), earlier);
    result = run({"fw.bin", "0x8000000"}, limited);
    EXPECT_EQ(result.out, "loadAddress=8000000\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_EQ(read_file(image_path()), earlier);
    EXPECT_EQ(other_entries(dir_, {"fw.bin", s_imageName}), std::vector<std::string>{});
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

// A pseudo-file's reported size says nothing of its content: /proc reports 0,
// sysfs 4096. The payload is what a read to end of file delivers.
TEST_F(GlimbrelRun, PseudoFilesArePackedAsFarAsTheyRead)
{
    for (const char* path : {"/proc/version", "/sys/devices/system/cpu/online"}) {
        const bytes content = read_file(path);
        if (content.empty()) {
            std::cout << "[          ] " << path << " is not readable here\n";
            continue;
        }
        const auto result = run({path, "0x8000000"});
        EXPECT_EQ(result.out, std::string("loadAddress=8000000\r\n") + s_successLine) << path;
        EXPECT_EQ(result.exitStatus, 0u) << path;
        EXPECT_TRUE(read_file(image_path()) == expected_image(content, 0x08000000u)) << path;
    }
}

TEST_F(GlimbrelRun, LinksStayLinksAndTheirTargetsGetTheImage)
{
    const bytes payload = bytes_of("firmware");
    const bytes expected = expected_image(payload, 0x100);
    write_file(dir_ / "fw.bin", payload);
    fs::create_directory(dir_ / "images");

    // A link to an existing image: the target is replaced beside itself and
    // keeps its permission bits; the link is untouched.
    write_file(dir_ / "images" / "old.img", bytes_of("earlier image"));
    fs::permissions(dir_ / "images" / "old.img", fs::perms(0640));
    fs::create_symlink("images/old.img", image_path());
    auto result = run({"fw.bin", "0x100"});
    EXPECT_EQ(result.out, address_line("100") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(fs::read_symlink(image_path()), "images/old.img");
    EXPECT_EQ(read_file(dir_ / "images" / "old.img"), expected);
    EXPECT_EQ(permissions_of(dir_ / "images" / "old.img"), fs::perms(0640));
    EXPECT_EQ(other_entries(dir_ / "images", {"old.img"}), std::vector<std::string>{});

    // A dangling link creates its target, as opening it for writing would.
    fs::remove(image_path());
    fs::create_symlink("images/new.img", image_path());
    result = run({"fw.bin", "0x100"});
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_TRUE(fs::is_symlink(image_path()));
    EXPECT_EQ(read_file(dir_ / "images" / "new.img"), expected);
}

TEST_F(GlimbrelRun, HardLinkedImageIsRewrittenInPlaceForEveryName)
{
    const bytes payload = bytes_of("firmware");
    write_file(dir_ / "fw.bin", payload);
    write_file(image_path(), bytes_of("earlier image"));
    fs::create_hard_link(image_path(), dir_ / "also.img");
    const auto result = run({"fw.bin", "0x100"});
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(payload, 0x100));
    EXPECT_EQ(read_file(dir_ / "also.img"), expected_image(payload, 0x100));
    EXPECT_EQ(fs::hard_link_count(image_path()), 2u);

    // A write that fails in place leaves an empty file, never an image cut
    // off behind its valid header.
    write_file(dir_ / "large.bin", random_payload(100000, 4));
    run_options limited;
    limited.fileSizeLimit = 4096;
    const auto failed = run({"large.bin", "0x100"}, limited);
    EXPECT_EQ(failed.out, "loadAddress=100\r\nCannot write file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(failed.exitStatus, 255u);
    EXPECT_EQ(fs::file_size(image_path()), 0u);
    EXPECT_EQ(fs::file_size(dir_ / "also.img"), 0u);
}

TEST_F(GlimbrelRun, FifoAndDeviceDestinationsAreWrittenInPlace)
{
    const bytes payload = random_payload(100000, 8);
    write_file(dir_ / "fw.bin", payload);

    ASSERT_EQ(mkfifo(image_path().c_str(), 0600), 0);
    bytes received;
    std::thread reader([&] {
        received = read_file(image_path());
    });
    auto result = run({"fw.bin", "0x100"});
    reader.join();
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_TRUE(received == expected_image(payload, 0x100));
    EXPECT_TRUE(fs::is_fifo(image_path()));

    fs::remove(image_path());
    fs::create_symlink("/dev/null", image_path());
    result = run({"fw.bin", "0x100"});
    EXPECT_EQ(result.out, address_line("100") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(fs::read_symlink(image_path()), "/dev/null");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(other_entries(dir_, {"fw.bin", s_imageName}), std::vector<std::string>{});
}

TEST_F(GlimbrelRun, ImageKeepsTheEarlierPermissionsOrGetsThoseOfANewFile)
{
    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    write_file(image_path(), bytes_of("earlier image"));
    fs::permissions(image_path(), fs::perms(0600));
    ASSERT_EQ(run({"fw.bin", "1"}).exitStatus, 0u);
    EXPECT_EQ(permissions_of(image_path()), fs::perms(0600));

    fs::remove(image_path());
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(run({"fw.bin", "1"}).exitStatus, 0u);
    EXPECT_EQ(permissions_of(image_path()), fs::perms(0666 & ~mask));
}

// Run as an unprivileged user, the cases where opening the image for writing
// is refused, and the one where it is allowed although no new file can be
// made beside it.
TEST_F(GlimbrelRun, PermissionsDecideAsTheyWouldForAPlainOpen)
{
    if (!unprivileged_user_can_run_the_tool()) {
        GTEST_SKIP() << "the user nobody cannot reach the built tool from here";
    }
    const bytes payload = bytes_of("firmware");
    const bytes earlier = bytes_of("earlier image");
    write_file(dir_ / "fw.bin", payload);
    run_options as_user;
    as_user.unprivileged = true;
    const std::string refused = "loadAddress=100\r\nCannot open file: boot_img_crc32.bin\r\n";

    fs::permissions(dir_, fs::perms(0777));
    write_file(image_path(), earlier);
    fs::permissions(image_path(), fs::perms(0444));
    auto result = run({"fw.bin", "0x100"}, as_user);
    EXPECT_EQ(result.out, refused) << "read-only image";
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_EQ(read_file(image_path()), earlier);

    fs::remove(image_path());
    fs::permissions(dir_, fs::perms(0555));
    result = run({"fw.bin", "0x100"}, as_user);
    EXPECT_EQ(result.out, refused) << "read-only directory";
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(image_exists());

    fs::permissions(dir_, fs::perms(0777));
    write_file(image_path(), earlier);
    fs::permissions(image_path(), fs::perms(0666));
    fs::permissions(dir_, fs::perms(0555));
    result = run({"fw.bin", "0x100"}, as_user);
    EXPECT_EQ(result.out, address_line("100") + s_successLine) << "writable image, read-only directory";
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(payload, 0x100));
    fs::permissions(dir_, fs::perms(0700));
}

// Where a rename would lose what a plain open keeps, the image keeps it: the
// group in a shared group-writable directory, and in a sticky directory the
// right of anyone allowed to write the file to write it.
TEST_F(GlimbrelRun, SharedDirectoriesKeepWorkingAsWithAPlainOpen)
{
    if (!unprivileged_user_can_run_the_tool()) {
        GTEST_SKIP() << "the user nobody cannot reach the built tool from here";
    }
    constexpr std::uint32_t shared_group = 5000;
    constexpr unsigned other_user = 4000;
    const bytes payload = bytes_of("firmware");
    write_file(dir_ / "fw.bin", payload);
    write_file(image_path(), bytes_of("earlier image"));
    if (chown(dir_.c_str(), 0, shared_group) != 0 || chown(image_path().c_str(), 0, shared_group) != 0) {
        GTEST_SKIP() << "needs root to hand files to other users";
    }
    fs::permissions(dir_, fs::perms(02775));
    fs::permissions(image_path(), fs::perms(0664));
    run_options member;
    member.unprivileged = true;
    member.memberOf = shared_group;
    auto result = run({"fw.bin", "0x100"}, member);
    EXPECT_EQ(result.exitStatus, 0u) << result.out;
    EXPECT_EQ(read_file(image_path()), expected_image(payload, 0x100));
    struct stat status;
    ASSERT_EQ(stat(image_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, shared_group);
    EXPECT_EQ(status.st_mode & 0777, 0664u);

    // Sticky and world-writable, like /tmp: another user's writable image.
    fs::permissions(dir_, fs::perms(01777));
    ASSERT_EQ(chown(image_path().c_str(), other_user, other_user), 0);
    fs::permissions(image_path(), fs::perms(0666));
    run_options as_user;
    as_user.unprivileged = true;
    result = run({"fw.bin", "0x200"}, as_user);
    EXPECT_EQ(result.out, address_line("200") + s_successLine);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(payload, 0x200));
    ASSERT_EQ(stat(image_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, other_user);
    fs::permissions(dir_, fs::perms(0700));
}

// A link that another user planted in a sticky world-writable directory is
// not followed by root, as the kernel's protected_symlinks would refuse it.
TEST_F(GlimbrelRun, LinkPlantedInASharedStickyDirectoryIsNotFollowed)
{
    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    fs::create_directory(dir_ / "shared");
    fs::create_directory(dir_ / "victim");
    fs::create_symlink("../victim/created.bin", dir_ / "shared" / s_imageName);
    if (lchown((dir_ / "shared" / s_imageName).c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "needs root to hand a link to another user";
    }
    fs::permissions(dir_ / "shared", fs::perms(01777));
    const auto result = run_tool(dir_ / "shared", {"../fw.bin", "0x100"});
    EXPECT_EQ(result.out, "loadAddress=100\r\nCannot open file: boot_img_crc32.bin\r\n");
    EXPECT_EQ(result.exitStatus, 255u);
    EXPECT_FALSE(fs::exists(dir_ / "victim" / "created.bin"));
}

TEST_F(GlimbrelRun, LinkToALongNameIsFollowed)
{
    const std::string long_name(250, 'a');
    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    fs::create_symlink(long_name, image_path());
    const auto result = run({"fw.bin", "0x100"});
    EXPECT_EQ(result.exitStatus, 0u) << result.out;
    EXPECT_EQ(read_file(dir_ / long_name), expected_image(bytes_of("firmware"), 0x100));
}

// The image is large enough that writing it takes far longer than the signal
// takes to arrive once the temporary file appears.
constexpr std::uintmax_t s_slowImagePayload = std::uintmax_t{128} << 20;
constexpr const char* s_temporaryPrefix = "boot_img_crc32.bin.tmp-";
constexpr std::size_t s_headerSize = 1024;

// The signal is sent the moment the write begins, but a machine under load
// may run the whole write and its commit before the signal arrives. That
// run is right too (the new image, whole, and nothing else), only it did
// not test the cleanup: so it is checked as it stands and the case runs
// again, a few times at most. No outcome passes by chance: a run either
// shows the cleanup or shows a whole new image, and one of the attempts
// must show the cleanup.
constexpr int s_signalAttempts = 5;

// Whether `path` is the whole image of the slow payload: its length, and
// its header byte for byte (the payload is the sparse file's zeros).
bool is_whole_slow_image(const fs::path& path)
{
    static const bytes header = [] {
        bytes image = expected_image(bytes(s_slowImagePayload, 0), 0x100);
        image.resize(s_headerSize);
        return image;
    }();
    std::error_code error;
    if (fs::file_size(path, error) != s_headerSize + s_slowImagePayload) {
        return false;
    }
    bytes start(s_headerSize);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    return in.gcount() == static_cast<std::streamsize>(start.size()) && start == header;
}

// Every signal that ends a process by default (the kernel's list, SIGPIPE
// and SIGXFSZ aside, which the tool ignores), SIGINT to the real-time ones.
TEST_F(GlimbrelRun, InterruptWhileWritingLeavesTheEarlierImageAndNoTemporaryFile)
{
    make_sparse_file(dir_ / "large.bin", s_slowImagePayload);
    const bytes earlier = expected_image(bytes_of("earlier"), 0x100);
    const std::vector<int> signals = cleanup_signals();
    ASSERT_TRUE(covers_the_usual_signals(signals));
    for (int signal_number : signals) {
        const std::string name = signal_name(signal_number);
        bool cleaned_up = false;
        for (int attempt = 0; attempt < s_signalAttempts && !cleaned_up; ++attempt) {
            write_file(image_path(), earlier);
            const int watch = watch_creations(dir_);
            ASSERT_GE(watch, 0);
            bool sent = false;
            run_options interrupted;
            interrupted.noCoreFile = true;
            interrupted.whileRunning = [&](int pid) {
                sent = signal_on_create(watch, pid, s_temporaryPrefix, signal_number);
            };
            const auto result = run({"large.bin", "0x100"}, interrupted);
            close(watch);
            ASSERT_TRUE(sent) << name;
            EXPECT_EQ(other_entries(dir_, {"large.bin", s_imageName}), std::vector<std::string>{}) << name;
            remove_leftovers(dir_, s_temporaryPrefix);
            if (is_whole_slow_image(image_path())) {
                continue; // committed before the signal arrived
            }
            EXPECT_EQ(result.exitStatus, 1000u + static_cast<unsigned>(signal_number)) << name;
            EXPECT_EQ(read_file(image_path()), earlier) << name;
            cleaned_up = true;
        }
        EXPECT_TRUE(cleaned_up) << name << ": every attempt was committed before the signal arrived";
    }
}

// How many threads the process `pid` runs, 0 once it has ended.
std::size_t thread_count(int pid)
{
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end; !error && task != end;
         task.increment(error)) {
        ++count;
    }
    return error ? 0 : count;
}

// A signal while the CRC thread follows the reads (the process runs two
// threads) still ends the run by that signal, with the earlier image kept
// and nothing else left. The thread ends before the output is opened, so a
// signal that comes later meets the cleanup the case above checks; a run
// whose second thread was not seen, or that committed first, is checked as
// it stands, and the case runs again.
TEST_F(GlimbrelRun, SignalWhileTheCrcThreadRunsLeavesTheEarlierImage)
{
    if (glimbrel_tool_launcher[0] != nullptr) {
        GTEST_SKIP() << "the emulator runs threads of its own";
    }
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one CPU: the CRC runs on the reading thread";
    }
    make_sparse_file(dir_ / "large.bin", s_slowImagePayload);
    const bytes earlier = expected_image(bytes_of("earlier"), 0x100);
    bool seen = false;
    for (int attempt = 0; attempt < s_signalAttempts && !seen; ++attempt) {
        write_file(image_path(), earlier);
        bool two_threads = false;
        run_options interrupted;
        interrupted.whileRunning = [&](int pid) {
            siginfo_t ended{};
            std::size_t threads = 1;
            while (threads == 1 && !(waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                     ended.si_pid == pid)) {
                threads = thread_count(pid);
            }
            two_threads = threads == 2;
            signal_tool(pid, SIGTERM);
        };
        const auto result = run({"large.bin", "0x100"}, interrupted);
        EXPECT_EQ(other_entries(dir_, {"large.bin", s_imageName}), std::vector<std::string>{});
        remove_leftovers(dir_, s_temporaryPrefix);
        if (!two_threads || is_whole_slow_image(image_path())) {
            continue; // the thread, or the run, had ended before it was seen
        }
        EXPECT_EQ(result.exitStatus, 1000u + SIGTERM);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(image_path()), earlier);
        seen = true;
    }
    EXPECT_TRUE(seen) << "the CRC thread was never seen running";
}

// With one CPU to run on, the CRC stays on the reading thread and the image
// is the same.
TEST_F(GlimbrelRun, OneCpuGivesTheSameImage)
{
    const bytes payload = random_payload((std::size_t{10} << 20) + 1, 7);
    write_file(dir_ / "firmware.bin", payload);
    const auto result = on_one_cpu([&] {
        return run({"firmware.bin", "0x100"});
    });
    EXPECT_EQ(result.exitStatus, 0u) << result.out;
    EXPECT_TRUE(read_file(image_path()) == expected_image(payload, 0x100));
}

// Written in place (a second hard link), the image is emptied by every
// signal that ends the run, rather than left cut off behind its header.
TEST_F(GlimbrelRun, SignalDuringAnInPlaceWriteLeavesAnEmptyImage)
{
    make_sparse_file(dir_ / "large.bin", s_slowImagePayload);
    const bytes earlier = expected_image(bytes_of("earlier"), 0x100);
    const std::vector<int> signals = cleanup_signals();
    ASSERT_TRUE(covers_the_usual_signals(signals));
    for (int signal_number : signals) {
        const std::string name = signal_name(signal_number);
        bool cleaned_up = false;
        for (int attempt = 0; attempt < s_signalAttempts && !cleaned_up; ++attempt) {
            write_file(image_path(), earlier);
            fs::create_hard_link(image_path(), dir_ / "also.img");
            // Watched through the other name: the watch is on the file.
            const int watch = watch_modifications(dir_ / "also.img");
            ASSERT_GE(watch, 0);
            bool sent = false;
            run_options interrupted;
            interrupted.noCoreFile = true;
            interrupted.whileRunning = [&](int pid) {
                // At the truncation that opening it for writing makes: the
                // whole write is still to come.
                sent = signal_once_written(watch, pid, dir_ / "also.img", 0, signal_number);
            };
            const auto result = run({"large.bin", "0x100"}, interrupted);
            close(watch);
            ASSERT_TRUE(sent) << name;
            EXPECT_EQ(fs::hard_link_count(image_path()), 2u) << name;
            EXPECT_EQ(other_entries(dir_, {"large.bin", s_imageName, "also.img"}), std::vector<std::string>{}) << name;
            const bool committed = is_whole_slow_image(image_path());
            fs::remove(dir_ / "also.img");
            remove_leftovers(dir_, s_temporaryPrefix);
            if (committed) {
                continue; // written whole before the signal arrived
            }
            EXPECT_EQ(result.exitStatus, 1000u + static_cast<unsigned>(signal_number)) << name;
            EXPECT_EQ(fs::file_size(image_path()), 0u) << name;
            cleaned_up = true;
        }
        EXPECT_TRUE(cleaned_up) << name << ": every attempt was written whole before the signal arrived";
    }
}

// Whatever name leads to standard output's file, into a pipe, a file or a
// FIFO, the image goes there and nothing else does: the messages, which
// belong on standard output, are dropped for the run.
TEST_F(GlimbrelRun, ImageNamedAsStandardOutputGoesThereAndNothingElseDoes)
{
    const bytes payload = bytes_of("firmware");
    const bytes image = expected_image(payload, 0x100);
    write_file(dir_ / "fw.bin", payload);
    for (output_sink sink : {output_sink::pipe, output_sink::file, output_sink::fifo}) {
        std::vector<std::string> names = {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "stdout-link"};
        if (sink != output_sink::pipe) {
            names.emplace_back("sink"); // the name of the file itself
        }
        for (const auto& name : names) {
            for (const char* made : {"sink", "stdout-link", s_imageName}) {
                fs::remove(dir_ / made);
            }
            fs::create_symlink("/dev/stdout", dir_ / "stdout-link");
            fs::create_symlink(name, image_path());
            const sink_run got = run_into_sink(sink, dir_, [&](const run_options& options) {
                return run({"fw.bin", "0x100"}, options);
            });
            const std::string what = std::string(output_sink_name(sink)) + " as " + name;
            EXPECT_EQ(got.result.exitStatus, 0u) << what;
            EXPECT_EQ(got.result.err, "") << what;
            EXPECT_EQ(got.received, std::string(image.begin(), image.end())) << what;
            EXPECT_EQ(fs::read_symlink(image_path()), name) << what;
            EXPECT_EQ(other_entries(dir_, {"fw.bin", "sink", "stdout-link", s_imageName}), std::vector<std::string>{})
                << what;
        }
    }

    // Exit 0 only when the image got there: not into a pipe without reader.
    fs::remove(image_path());
    fs::create_symlink("/dev/stdout", image_path());
    run_options broken;
    broken.stdoutReaderGone = true;
    EXPECT_EQ(run({"fw.bin", "0x100"}, broken).exitStatus, 255u);
}

// A file bind mounted onto the image's name (a container's volume of one
// file) cannot be renamed over, so it is written in place, from the same
// file system and from another; a failed write empties it.
TEST_F(GlimbrelRun, BindMountedImageIsWrittenInPlace)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to bind-mount a file";
    }
    fs::create_directory(dir_ / "fs");
    scoped_mount other_file_system;
    if (!enter_private_mount_namespace() || !mount_tmpfs(dir_ / "fs", &other_file_system)) {
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    }
    const bytes payload = bytes_of("firmware");
    write_file(dir_ / "fw.bin", payload);
    write_file(dir_ / "large.bin", random_payload(100000, 13));
    for (const fs::path& source : {dir_ / "elsewhere.img", dir_ / "fs" / "elsewhere.img"}) {
        write_file(source, bytes_of("earlier image"));
        write_file(image_path(), {});
        scoped_mount bound;
        ASSERT_TRUE(bind_mount(source, image_path(), &bound)) << std::strerror(errno);
        const auto result = run({"fw.bin", "0x100"});
        EXPECT_EQ(result.out, address_line("100") + s_successLine) << source;
        EXPECT_EQ(result.exitStatus, 0u) << source;
        EXPECT_EQ(read_file(source), expected_image(payload, 0x100)) << source;
        EXPECT_EQ(other_entries(dir_, {"fw.bin", "large.bin", "elsewhere.img", "fs", s_imageName}),
                  std::vector<std::string>{})
            << source;

        run_options limited;
        limited.fileSizeLimit = 4096;
        const auto failed = run({"large.bin", "0x100"}, limited);
        EXPECT_EQ(failed.out, "loadAddress=100\r\nCannot write file: boot_img_crc32.bin\r\n") << source;
        EXPECT_EQ(failed.exitStatus, 255u) << source;
        EXPECT_EQ(fs::file_size(source), 0u) << source;
    }
}

TEST_F(GlimbrelRun, KillWhileWritingLeavesTheEarlierImageAndDoesNotBlockTheNextRun)
{
    make_sparse_file(dir_ / "large.bin", s_slowImagePayload);
    const bytes earlier = expected_image(bytes_of("earlier"), 0x100);
    write_file(image_path(), earlier);
    const int watch = watch_creations(dir_);
    ASSERT_GE(watch, 0);
    bool sent = false;
    run_options killed;
    killed.whileRunning = [&](int pid) {
        sent = signal_on_create(watch, pid, s_temporaryPrefix, SIGKILL);
    };
    const auto result = run({"large.bin", "0x100"}, killed);
    close(watch);
    ASSERT_TRUE(sent);
    EXPECT_EQ(result.exitStatus, 1000u + SIGKILL);
    EXPECT_EQ(read_file(image_path()), earlier);

    write_file(dir_ / "fw.bin", bytes_of("firmware"));
    const auto next = run({"fw.bin", "0x100"});
    EXPECT_EQ(next.exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected_image(bytes_of("firmware"), 0x100));
}

TEST_F(GlimbrelRun, RunsAtOnceInOneDirectoryEachLeaveAWholeImage)
{
    const bytes first = random_payload(4 << 20, 11);
    const bytes second = random_payload((4 << 20) + 1, 12);
    write_file(dir_ / "first.bin", first);
    write_file(dir_ / "second.bin", second);
    const bytes first_image = expected_image(first, 1);
    const bytes second_image = expected_image(second, 2);
    for (int round = 0; round < 4; ++round) {
        run_result a;
        run_result b;
        std::thread other([&] {
            b = run({"second.bin", "2"});
        });
        a = run({"first.bin", "1"});
        other.join();
        EXPECT_EQ(a.exitStatus, 0u);
        EXPECT_EQ(b.exitStatus, 0u);
        const bytes image = read_file(image_path());
        EXPECT_TRUE(image == first_image || image == second_image) << "round " << round;
        EXPECT_EQ(other_entries(dir_, {"first.bin", "second.bin", s_imageName}), std::vector<std::string>{});
    }
}

TEST_F(GlimbrelRun, StandardDescriptorsNeverReachTheImage)
{
    const bytes payload = bytes_of("firmware");
    const bytes expected = expected_image(payload, 0x100);
    write_file(dir_ / "fw.bin", payload);

    // Standard output redirected onto the image itself, as a shell's
    // "glimbrel fw.bin 0x100 > boot_img_crc32.bin" does.
    write_file(image_path(), {});
    run_options onto_image;
    onto_image.stdoutPath = image_path().string();
    EXPECT_EQ(run({"fw.bin", "0x100"}, onto_image).exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected);

    // The same onto an image written in place: the messages must not land in
    // it either, before it, after it or inside it.
    fs::create_hard_link(image_path(), dir_ / "also.img");
    EXPECT_EQ(run({"fw.bin", "0x100"}, onto_image).exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected);
    fs::remove(dir_ / "also.img");

    // Standard input and output closed: the image must not be opened as
    // standard output and receive the messages.
    fs::remove(image_path());
    run_options closed;
    closed.closeStdin = true;
    closed.closeStdout = true;
    EXPECT_EQ(run({"fw.bin", "0x100"}, closed).exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected);

    // Closed standard input read as the payload is no payload at all, not an
    // empty one.
    fs::remove(image_path());
    const auto no_input = run({"/dev/stdin", "0x100"}, closed);
    EXPECT_EQ(no_input.exitStatus, 255u);
    EXPECT_FALSE(image_exists());

    // Standard output a pipe whose reader is gone: the messages are lost,
    // the image is written and the status says so.
    fs::remove(image_path());
    run_options broken;
    broken.stdoutReaderGone = true;
    EXPECT_EQ(run({"fw.bin", "0x100"}, broken).exitStatus, 0u);
    EXPECT_EQ(read_file(image_path()), expected);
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
                  "vpclmul, vpclmul512); using the fastest\n"},
        {"Slice16", "warning: GLIMBREL_CRC32_PATH=Slice16 is not a CRC path (known: bytewise, slice16, pmull, pclmul, "
                    "vpclmul, vpclmul512); using the fastest\n"},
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
