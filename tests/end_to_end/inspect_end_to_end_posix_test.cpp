// glimbrel-inspect's end-to-end cases that need POSIX facilities: /dev/zero,
// /dev/full and /dev/stdin, pipes and FIFOs, links, permissions, resource
// limits, closed standard descriptors, signals and an immutable directory,
// names with control characters; and, where python3 runs, the JSON report
// read back by its json module and checked against its schema.
#include "end_to_end/end_to_end.h"
#include "end_to_end/inspect_end_to_end.h"
#include "tool_location.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include "end_to_end/posix_process.h"

#include <csignal>
#include <cstring>

#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

// Zeros stand for a header whose payloadSize is 0, so the whole image would be 1024 bytes. One
// byte more is enough to prove the input too long, hence "at least 1025" (1024 + 0 + 1). A tool
// that tried to measure the stream would hang here instead of failing an expectation.
TEST_F(InspectRun, EndlessStreamIsReadOnlyAsFarAsTheVerdictNeeds)
{
    const auto result = inspect({"/dev/zero"});
    EXPECT_EQ(result.exitStatus, 1u);
    EXPECT_NE(result.out.find("problem: image length: expected 1024 bytes (1024 + payloadSize), found at least 1025"),
              std::string::npos);
    // Its zeros are not read on to tell an erased slot: that would never end.
    EXPECT_EQ(result.out.find("summary:"), std::string::npos) << result.out;
    // A slot of it ends, and is read whole.
    const auto slot = inspect({"--slot-size", "4K", "--fill", "0", "/dev/zero"});
    // The text starts at a line break and runs on into the verdict, so the summary must be a line
    // of its own with the verdict right after it. With 4K given as the slot size the input has an
    // end, and the tool may claim that all of it is 0x00.
    EXPECT_NE(slot.out.find("\nsummary: the slot is erased (all 0x00)\nverdict: invalid (5 problems)\n"),
              std::string::npos)
        << slot.out;
    EXPECT_EQ(slot.exitStatus, 1u);
}

TEST_F(InspectRun, ImageFromAPipeVerifies)
{
    // 200000 bytes are more than a Linux pipe holds by default (65536), so the image cannot arrive
    // in a single read. The tool has to go on after short reads, and a short read taken for the
    // end of the input would show up as a truncated image.
    const bytes image = pack(random_payload(200000, 3));
    run_options piped;
    piped.stdinData = std::string(image.begin(), image.end());
    const auto result = inspect({"/dev/stdin"}, piped);
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_NE(result.out.find("verdict: valid"), std::string::npos);
}

TEST_F(InspectRun, DashAsImageReadsStandardInput)
{
    const bytes image = pack(bytes_of("abc"));
    run_options piped;
    piped.stdinData = std::string(image.begin(), image.end());
    const auto result = inspect({"-"}, piped);
    EXPECT_EQ(result.out, abc_report("-"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0u);

    // out.bin does not exist yet, so extracting from standard input needs no --force: a target
    // that can be put in place at the end does not need the image to be read twice. The in-place
    // targets further down are refused for the same input.
    const auto extracted = inspect({"--extract", "out.bin", "-"}, piped);
    EXPECT_EQ(extracted.out, abc_report("-"));
    EXPECT_EQ(extracted.exitStatus, 0u);
    EXPECT_EQ(read_file(dir_ / "out.bin"), bytes_of("abc"));
}

TEST_F(InspectRun, FailedWriteToStandardOutputFailsTheRunAndLeavesTheTarget)
{
    pack(bytes_of("firmware"));
    write_file(dir_ / "out.bin", bytes_of("older content"));
    // One command line for each form of output: text report, JSON, help, version, and a report
    // that comes with an extraction. The last is the one that could harm out.bin. Its report
    // cannot be written, so the target must keep its older content although the image itself is
    // valid.
    const std::vector<std::string> cases[] = {
        {s_imageName}, {"--json", s_imageName}, {"--help"}, {"--version"}, {"--extract", "out.bin", s_imageName},
    };
    run_options full;
    // On Linux, opening /dev/full succeeds and writes to it fail with ENOSPC. Output that is
    // buffered may thus fail as late as the final flush, and the tool has to notice the error
    // there too, even for a text as short as that of --version.
    full.stdoutPath = "/dev/full";
    for (const auto& args : cases) {
        const auto result = inspect(args, full);
        EXPECT_EQ(result.err, "glimbrel-inspect: cannot write standard output: No space left on device\n") << args[0];
        EXPECT_EQ(result.exitStatus, 2u) << args[0];
    }
    EXPECT_EQ(read_file(dir_ / "out.bin"), bytes_of("older content"));
    // The list is compared as a whole and in sorted order, so a temporary file left in the
    // directory fails the test as surely as a missing file. payload.bin is in it because pack
    // leaves its input beside the image.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin", "payload.bin"}));
}

// POSIX open returns the lowest free descriptor. With 0 and 1 closed, the image and the output
// file could get those numbers, and a report written to descriptor 1 would then land in the
// extracted payload. Comparing x with the payload byte for byte catches a single stray line.
TEST_F(InspectRun, ClosedStandardDescriptorsNeverLetTheReportIntoTheExtractedFile)
{
    const bytes payload = random_payload(5000, 31);
    pack(payload);
    run_options closed;
    closed.closeStdin = true;
    closed.closeStdout = true;
    const auto result = inspect({"--extract", "x", s_imageName}, closed);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0u);
    EXPECT_TRUE(read_file(dir_ / "x") == payload);
}

// One state of the directory before an extraction onto a name that can be replaced. prepare builds
// that state, target is the name given to --extract, and namesAfter is the complete sorted listing
// expected afterwards, including leftovers the tool must not touch.
struct regular_target_case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;
    const char* target;
    std::vector<std::string> namesAfter;
};

TEST_F(InspectRun, RegularTargetIsReplacedKeepingItsLinkAndPermissionsWhateverWasLeftBehind)
{
    const bytes payload = random_payload(70000, 37);
    pack(payload);
    const bytes older = bytes_of("older content");
    const bytes leftover = bytes_of("left by a killed run");
    // The lambdas hold references to older and leftover, so both must outlive the table. The modes
    // are chosen to differ from what a newly created file usually gets (0600 and 0740): a
    // replacement made with default permissions and not adjusted would be noticed.
    const regular_target_case cases[] = {
        {"stale partial file",
         [&](const fs::path& dir) {
             write_file(dir / "out.bin", older);
             write_file(dir / "out.bin.partial", leftover);
         },
         "out.bin",
         {s_imageName, "out.bin", "out.bin.partial", "payload.bin"}},
        {"stale temporary file of another run",
         [&](const fs::path& dir) {
             write_file(dir / "out.bin.tmp-1-0", leftover);
         },
         "out.bin",
         {s_imageName, "out.bin", "out.bin.tmp-1-0", "payload.bin"}},
        {"private target",
         [&](const fs::path& dir) {
             write_file(dir / "out.bin", older);
             fs::permissions(dir / "out.bin", fs::perms::owner_read | fs::perms::owner_write);
         },
         "out.bin",
         {s_imageName, "out.bin", "payload.bin"}},
        {"symbolic link",
         [&](const fs::path& dir) {
             write_file(dir / "real.bin", older);
             fs::permissions(dir / "real.bin", fs::perms::owner_all | fs::perms::group_read);
             fs::create_symlink("real.bin", dir / "link.bin");
         },
         "link.bin",
         {s_imageName, "link.bin", "payload.bin", "real.bin"}},
    };
    for (const auto& c : cases) {
        // The cases share one directory, so what the previous case left is removed first; the
        // image and its payload stay for the next run. names_in gives a list of its own, so
        // removing files while going through it is fine, and fs::remove takes a symbolic link
        // away, not the file it leads to.
        for (const auto& name : names_in(dir_)) {
            if (name != s_imageName && name != "payload.bin") {
                fs::remove(dir_ / name);
            }
        }
        c.prepare(dir_);
        const fs::path target = dir_ / c.target;
        // fs::status follows links, so for link.bin this is the mode of real.bin. perms::unknown
        // marks a target that does not exist before the run, as in the case of the stale temporary
        // file; there is then no earlier mode to compare with and the check below is skipped.
        const fs::perms mode = fs::exists(target) ? fs::status(target).permissions() : fs::perms::unknown;
        const bool link = fs::is_symlink(target);
        const auto result = inspect({"--extract", c.target, s_imageName});
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, 0u) << c.what;
        EXPECT_TRUE(read_file(target) == payload) << c.what;
        if (mode != fs::perms::unknown) {
            EXPECT_EQ(fs::status(target).permissions(), mode) << c.what;
        }
        // is_symlink looks at the name itself. Renaming the new file onto link.bin would leave a
        // regular file there and real.bin with its old content; this line tells that apart from a
        // replacement of the file behind the link.
        EXPECT_EQ(fs::is_symlink(target), link) << c.what;
        EXPECT_EQ(names_in(dir_), c.namesAfter) << c.what;
        // Applies to the first case, which plants this file. Its listing already shows that the
        // name survived; comparing the content shows that the tool did not use the same name for
        // its own partial output either.
        if (fs::exists(dir_ / "out.bin.partial")) {
            EXPECT_EQ(read_file(dir_ / "out.bin.partial"), leftover) << "not ours to remove";
        }
    }
}

TEST_F(InspectRun, FileSizeLimitDuringExtractionFailsTheWriteAndLeavesNothingBehind)
{
    pack(random_payload(100000, 41));
    write_file(dir_ / "out.bin", bytes_of("older content"));
    run_options limited;
    // The limit of 4096 bytes lies far below the payload's 100000, so the write fails part of the
    // way through. EFBIG, "File too large", is reported to a process that ignores SIGXFSZ; by
    // default that signal would end it and leave no chance to remove the temporary file.
    limited.fileSizeLimit = 4096;
    const auto result = inspect({"--extract", "out.bin", s_imageName}, limited);
    EXPECT_EQ(result.err, "glimbrel-inspect: cannot write 'out.bin': File too large\n");
    EXPECT_EQ(result.exitStatus, 2u);
    // The verdict on the image is in the report although the extraction failed. The two results
    // are separate: the image is valid, while status 2 tells that the requested output could not
    // be produced.
    EXPECT_NE(result.out.find("verdict: valid\n"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "out.bin"), bytes_of("older content"));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin", "payload.bin"}));
}

// Reads a FIFO end opened with O_NONBLOCK until its writer has closed it,
// waiting while the writer is there, or until `finished` says none is coming.
bytes drain_fifo(int fd, const std::atomic<bool>& finished)
{
    bytes received;
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    for (;;) {
        // A non-blocking read of a FIFO returns 0 both after the last writer has closed it and
        // before one has opened it. The callers therefore come here only when the tool has already
        // run, or when poll has shown data; called earlier, the function would return empty at
        // once.
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
            continue;
        }
        // errno is looked at only when n is negative, since n == 0 is tested first. EAGAIN means
        // that a writer is there but has sent nothing yet. If `finished` is set at that point
        // nothing more is expected, and waiting on would have no end.
        if (n == 0 || errno != EAGAIN || finished) {
            return received;
        }
        pollfd ready{fd, POLLIN, 0};
        // The wait is limited to 100 ms so that a change of `finished` is noticed even when no
        // data comes. The result of poll is not needed: whether it saw data, a hang-up or a
        // timeout, the next read decides what to do.
        poll(&ready, 1, 100);
    }
}

// A target that a rename would wrongly replace, made as "out".
struct in_place_target {
    const char* what;
    std::function<void()> make;
    std::function<bool()> kept;                     // "out" is still what make() made
    std::function<std::optional<bytes>()> received; // what reached it, if it can be read back
    bytes untouched;                                // what it holds when nothing was written
};

struct in_place_run {
    std::vector<std::string> args;
    std::uint32_t status;
    std::string err;
    bool spoiled; // the payload that reaches the target is the spoiled image's
    // If false, the target must still hold in_place_target::untouched, and spoiled has no effect
    // on the comparison. If true, spoiled chooses which of the two payloads is expected in the
    // target.
    bool written;
};

// Three kinds of target are each tried with three runs. Bytes written into such a target cannot be
// taken back by dropping a temporary file, so the check has to be complete before the first of
// them goes out. The refused run shows this order: not one byte may have arrived.
TEST_F(InspectRun, InPlaceTargetGetsThePayloadOnlyAfterTheImageHasPassedEveryCheck)
{
    const bytes payload = random_payload(5000, 47); // fits in a FIFO's buffer
    const bytes good = pack(payload);
    bytes spoiled = good;
    // Byte 100 of the payload, behind the 1024-byte header, gets one bit flipped. The header stays
    // as it was, so its stored CRC no longer fits the payload and the image fails its check while
    // its length is still right.
    spoiled[1024 + 100] ^= 0x01;
    const bytes spoiled_payload(spoiled.begin() + 1024, spoiled.end());
    write_file(dir_ / "good.img", good);
    write_file(dir_ / "spoiled.img", spoiled);
    const fs::path out = dir_ / "out";
    const fs::path other = dir_ / "other";
    int fifo_reader = -1;
    // True from the start, because drain_fifo is called here after inspect has returned. The
    // payload then waits in the FIFO's buffer, and there is no writer left to wait for.
    const std::atomic<bool> finished{true};
    const in_place_target targets[] = {
        {"hard link",
         [&] {
             write_file(out, bytes_of("older"));
             fs::create_hard_link(out, other);
         },
         [&] {
             // A file renamed over "out" would be a new one with a single name, and the count
             // would drop to 1. A count of 2 shows that the file that "other" also names was
             // written itself.
             return fs::is_regular_file(out) && fs::hard_link_count(out) == 2;
         },
         [&] {
             return std::optional<bytes>(read_file(other));
         },
         bytes_of("older")},
        {"FIFO",
         [&] {
             ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
             // The reading end is opened before the tool starts. With O_NONBLOCK this works
             // without a writer, and with a reader present the tool's own open for writing does
             // not block. Without it the run would wait for a reader that this thread opens only
             // later.
             fifo_reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(fifo_reader, 0);
         },
         [&] {
             return fs::is_fifo(out);
         },
         [&] {
             // After a refused run the tool has written nothing, read returns 0 at once and the
             // result is empty, which matches the empty `untouched` of this case. The descriptor
             // is closed here because make() opens a new one for each run.
             const bytes received = drain_fifo(fifo_reader, finished);
             close(fifo_reader);
             return std::optional<bytes>(received);
         },
         {}},
        {"link to a device",
         [&] {
             fs::create_symlink("/dev/null", out);
         },
         [&] {
             return fs::is_symlink(out) && fs::read_symlink(out) == "/dev/null";
         },
         [] {
             // What is written to /dev/null cannot be read back, so there is nothing to compare.
             // For this target the test relies on the link still being there, the messages, the
             // status and the list of names.
             return std::optional<bytes>();
         },
         {}},
    };
    const std::string refusal = "glimbrel-inspect: refusing to extract from an invalid image (use --force to extract "
                                "anyway)\n";
    // The forced run still ends with status 1: --force lets the payload out but does not make the
    // image valid. It has no message on standard error, whereas the plain run on the same image
    // gets the refusal and writes nothing.
    const in_place_run runs[] = {
        {{"--extract", "out", "good.img"}, 0, "", false, true},
        {{"--extract", "out", "spoiled.img"}, 1, refusal, true, false},
        {{"--extract", "out", "--force", "spoiled.img"}, 1, "", true, true},
    };
    for (const auto& target : targets) {
        for (const auto& attempt : runs) {
            std::string what = target.what;
            for (const auto& arg : attempt.args) {
                what += " " + arg;
            }
            target.make();
            // Taken after make(), so the list holds the target and, for the hard link, its second
            // name. The same list after the run shows that no temporary file was left and that no
            // name disappeared.
            const std::vector<std::string> names = names_in(dir_);
            const auto result = inspect(attempt.args);
            EXPECT_EQ(result.err, attempt.err) << what;
            EXPECT_EQ(result.exitStatus, attempt.status) << what;
            EXPECT_TRUE(target.kept()) << what;
            const std::optional<bytes> received = target.received();
            if (received) {
                EXPECT_TRUE(*received == (!attempt.written  ? target.untouched
                                          : attempt.spoiled ? spoiled_payload
                                                            : payload))
                    << what;
            }
            EXPECT_EQ(names_in(dir_), names) << what;
            // make() creates the target anew for each run, and mkfifo, create_symlink and
            // create_hard_link fail on a name that exists. "other" exists only in the hard link
            // case; fs::remove just returns false for a missing name, so the call needs no
            // condition.
            fs::remove(out);
            fs::remove(other);
        }
    }
}

// One extraction from standard input into a target that cannot be replaced. out and err are
// compared in full, as they change places with the target: for "-" the payload takes standard
// output and the report moves to standard error.
struct single_pass_case {
    std::vector<std::string> args;
    bool spoiled;
    std::uint32_t status;
    std::string out;
    std::string err;
    std::string other; // what the second hard link to out.bin then holds
};

// An in-place target needs one pass to check and another to copy, and a pipe can be read once. The
// tool therefore has to refuse before it writes, or with --force write while it reads and tell the
// verdict afterwards.
TEST_F(InspectRun, ImageThatCannotBeReadTwiceIsRefusedForAnInPlaceTargetUnlessForced)
{
    const bytes good = pack(bytes_of("abc"));
    bytes spoiled = good;
    spoiled[1024] ^= 0x01; // "`bc"
    run_options piped_spoiled;
    piped_spoiled.stdinData = std::string(spoiled.begin(), spoiled.end());
    // The expected report on the damaged image comes from a plain run of the tool on the same
    // input. The forced extractions below must print exactly this text, so extracting must not
    // change what is reported.
    const std::string spoiled_report = inspect({"-"}, piped_spoiled).out;
    const std::string refusal = "glimbrel-inspect: cannot check standard input before writing ";
    const std::string reason = ": the image is not a regular file, so it cannot be read a second time (use --force "
                               "to write while reading)\n";
    // The refused runs give status 2, not 1, and no report, because the image was not judged at
    // all. With --force the status follows the image again: 0 for "abc" and 1 for "`bc", and in
    // both cases the bytes as read reach the target.
    const single_pass_case cases[] = {
        {{"--extract", "-", "-"}, false, 2, "", refusal + "standard output" + reason, "older"},
        {{"--extract", "out.bin", "-"}, false, 2, "", refusal + "'out.bin'" + reason, "older"},
        {{"--extract", "-", "--force", "-"}, false, 0, "abc", abc_report("-"), "older"},
        {{"--extract", "out.bin", "--force", "-"}, false, 0, abc_report("-"), "", "abc"},
        {{"--extract", "-", "--force", "-"}, true, 1, "`bc", spoiled_report, "older"},
        {{"--extract", "out.bin", "--force", "-"}, true, 1, spoiled_report, "", "`bc"},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "out.bin", bytes_of("older"));
        // The second name is what makes out.bin a target to be written in place; with a single
        // name it could be replaced by a rename and a pipe would be accepted. It also lets the
        // test read the result through other.bin, which a rename would leave with "older".
        fs::create_hard_link(dir_ / "out.bin", dir_ / "other.bin");
        run_options piped;
        const bytes& image = c.spoiled ? spoiled : good;
        piped.stdinData = std::string(image.begin(), image.end());
        const auto result = inspect(c.args, piped);
        // args[1] is the target. The forced lines have four arguments and the others three, so the
        // count is enough to label them.
        const std::string what = c.args[1] + (c.spoiled ? " spoiled" : "") + (c.args.size() > 3 ? " forced" : "");
        EXPECT_EQ(result.out, c.out) << what;
        EXPECT_EQ(result.err, c.err) << what;
        EXPECT_EQ(result.exitStatus, c.status) << what;
        EXPECT_EQ(read_file(dir_ / "other.bin"), bytes_of(c.other)) << what;
        EXPECT_EQ(fs::hard_link_count(dir_ / "out.bin"), 2u) << what;
        fs::remove(dir_ / "out.bin");
        fs::remove(dir_ / "other.bin");
    }
}

TEST_F(InspectRun, FailedWriteIntoAnInPlaceTargetIsReported)
{
    pack(bytes_of("abc"));
    fs::create_symlink("/dev/full", dir_ / "full");
    // The link leads to a device, so the payload is written through it. The image is checked and
    // its report printed before the write fails, which is why the full report stands on standard
    // output beside a status of 2.
    const auto into_device = inspect({"--extract", "full", s_imageName});
    EXPECT_EQ(into_device.out, abc_report(s_imageName));
    EXPECT_EQ(into_device.err, "glimbrel-inspect: cannot write 'full': No space left on device\n");
    EXPECT_EQ(into_device.exitStatus, 2u);
    EXPECT_TRUE(fs::is_symlink(dir_ / "full") && fs::read_symlink(dir_ / "full") == "/dev/full");

    run_options full;
    full.stdoutPath = "/dev/full";
    // With "-" as the target, standard output belongs to the payload and the report goes to
    // standard error. The message about the failed write must follow the report there, so the
    // expected text joins the two in that order.
    const auto into_output = inspect({"--extract", "-", s_imageName}, full);
    EXPECT_EQ(into_output.err,
              abc_report(s_imageName) + "glimbrel-inspect: cannot write standard output: No space left on device\n");
    EXPECT_EQ(into_output.exitStatus, 2u);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "full", "payload.bin"}));
}

// The copy is a second pass over the file, so the file can change after its check. The test stops
// the tool in the middle of the copy with a FIFO nobody empties, changes a byte it has not read
// yet, and then lets it go on. The tool must compare what it copied with what it checked.
TEST_F(InspectRun, ImageChangedBetweenTheCheckAndTheCopyIsReported)
{
    const bytes payload = random_payload(3 * 1024 * 1024, 53);
    pack(payload);
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // Opened before the tool runs and before the thread starts: the tool's open for writing needs
    // a reader to be there. Until the thread drains it, the FIFO fills up and holds the tool in
    // its write.
    const int reader = open((dir_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Beyond what the copy can read before this side drains the FIFO: its
    // first write of a whole read chunk blocks once the FIFO is full.
    const std::size_t changed_at = 2 * 1024 * 1024 + 512 * 1024;
    bytes changed_payload = payload;
    changed_payload[changed_at] ^= 0xFF;
    std::atomic<bool> finished{false};
    bytes received;
    std::thread spoiler([&] {
        pollfd ready{reader, POLLIN, 0};
        // Data in the FIFO is the sign that the check is over and the copy has begun; changing the
        // file sooner would spoil the first pass and give an invalid image instead. `finished`
        // ends the wait if the tool exits without writing anything.
        while (!finished && poll(&ready, 1, 100) <= 0) {
        }
        if (!finished) {
            // Opening for both reading and writing keeps the rest of the file, where an output
            // stream alone would truncate it. The stream is closed at the end of this block, which
            // puts the byte into the file before drain_fifo lets the tool read on. Moving the
            // drain into the block would break that order.
            std::fstream image(image_path(), std::ios::in | std::ios::out | std::ios::binary);
            image.seekp(static_cast<std::streamoff>(1024 + changed_at));
            image.put(static_cast<char>(changed_payload[changed_at]));
        }
        received = drain_fifo(reader, finished);
    });
    const auto result = inspect({"--extract", "pipe", s_imageName});
    // Set before the join: if the tool failed early, the thread may still be waiting for data, and
    // this is what lets it leave its loop. `received` is read only after the join, so it needs no
    // lock.
    finished = true;
    spoiler.join();
    close(reader);
    EXPECT_NE(result.out.find("verdict: valid\n"), std::string::npos);
    EXPECT_EQ(result.err, "glimbrel-inspect: 'boot_img_crc32.bin' changed while being read: what was written to "
                          "'pipe' is not what was checked\n");
    EXPECT_EQ(result.exitStatus, 2u);
    // The changed byte has to be in the output. Were it missing, the tool would have read that
    // part before the change, and the message checked above would not be about the case meant
    // here.
    EXPECT_TRUE(received == changed_payload) << "the target holds what the second pass read";
}

#if defined(__linux__)
// Sets or clears a directory's immutable flag, under which not even root may
// create a file in it, while the files in it stay writable.
bool set_immutable(const fs::path& directory, bool on)
{
    // Reads the current flags, changes one and writes them back, so the directory's other
    // attributes stay as they are. `ok` carries a failure along: after a failed open or a failed
    // read of the flags nothing is written. The result is false where the file system or the
    // privileges do not allow the flag.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

TEST_F(InspectRun, TargetInADirectoryThatRefusesNewFilesIsWrittenOnlyAfterTheCheck)
{
    // The file cannot be replaced, so it is written in place, like a plain
    // open would; the refusal must then still leave it untouched.
    const bytes good = pack(bytes_of("abc"));
    bytes spoiled = good;
    spoiled[1024] ^= 0x01;
    write_file(dir_ / "spoiled.img", spoiled);
    fs::create_directory(dir_ / "locked");
    write_file(dir_ / "locked" / "out.bin", bytes_of("older"));
    if (!set_immutable(dir_ / "locked", true)) {
        GTEST_SKIP() << "cannot make a directory immutable here (needs CAP_LINUX_IMMUTABLE and ext4 or the like)";
    }
    // Both runs and what they left are recorded first and judged after the flag has been cleared.
    // An assertion that returned while the directory was immutable would leave it so, and nothing
    // in it could then be deleted when the test directory is cleared away.
    const auto refused = inspect({"--extract", "locked/out.bin", "spoiled.img"});
    const bytes after_refusal = read_file(dir_ / "locked" / "out.bin");
    const auto extracted = inspect({"--extract", "locked/out.bin", s_imageName});
    const bytes after_extraction = read_file(dir_ / "locked" / "out.bin");
    const std::vector<std::string> names = names_in(dir_ / "locked");
    ASSERT_TRUE(set_immutable(dir_ / "locked", false));

    EXPECT_EQ(refused.err,
              "glimbrel-inspect: refusing to extract from an invalid image (use --force to extract anyway)\n");
    EXPECT_EQ(refused.exitStatus, 1u);
    EXPECT_EQ(after_refusal, bytes_of("older"));
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.exitStatus, 0u);
    EXPECT_EQ(after_extraction, bytes_of("abc"));
    // out.bin alone shows that no temporary file was made beside it. In this directory such a file
    // could not even be created, so the tool has to come to the in-place way by itself and without
    // a message: standard error was empty.
    EXPECT_EQ(names, std::vector<std::string>{"out.bin"});
}

// From 16 MiB a regular image's CRC pass reads its chunks on three threads
// and joins their CRCs. The computed CRC is the reference's, and every
// report, on images whole, changed, cut short and followed by more, is the
// one the pass on one thread gives (one CPU allowed).
TEST_F(InspectRun, LargeImagesReadOnSeveralThreadsReportAsOnOne)
{
    // One MiB above the size from which several threads are used, and 5 bytes more so that the
    // last piece is shorter than the others. Joining CRCs depends on the length of each piece, and
    // a payload of whole MiBs would not show a mistake in the last one.
    const bytes payload = random_payload((std::size_t{17} << 20) + 5, 17);
    const bytes image = pack(payload);
    // Computed by the reference and not taken from a run. Comparing the two runs with each other
    // would miss an error that both make, for example a wrong CRC on one thread as well as on
    // three.
    const auto computed_line = [](const bytes& bytes_in) {
        char line[32];
        std::snprintf(line, sizeof line, "computed CRC:  0x%08X\n",
                      static_cast<unsigned>(image_crc_reference(bytes_in.data(), bytes_in.size())));
        return std::string(line);
    };
    bytes changed_payload = payload;
    // A byte in the middle of the payload, away from both ends, so the difference has to come
    // through the joining of the pieces. The header keeps the old CRC: the report must call the
    // image invalid and still show the CRC of the changed payload.
    changed_payload[(std::size_t{9} << 20) + 7] ^= 0x01;
    bytes changed = image;
    std::copy(changed_payload.begin(), changed_payload.end(), changed.begin() + 1024);
    bytes cut = image;
    // Takes 3 MiB + 1 byte off the end. 14 MiB + 4 bytes of payload remain where the header
    // announces 17 MiB + 5, so the length the threads can work on is not the one in the header.
    cut.resize(image.size() - (std::size_t{3} << 20) - 1);
    bytes longer = image;
    longer.resize(image.size() + 4096, 0xFF);
    // At an offset, and in a slot whose rest is read after the pass: one
    // erased, one with a byte that is not.
    bytes offset(4096, 0x00);
    offset.insert(offset.end(), image.begin(), image.end());
    bytes slot_dirty = longer;
    // The last byte of the slot, thousands of bytes behind the image. The payload's CRC is still
    // right, so only the reading of the rest after the pass can find it.
    slot_dirty.back() = 0x00;
    const std::string slot = std::to_string(longer.size());
    const struct {
        const char* what;
        // References and pointers to the buffers above, which keeps these images of some 17 MiB
        // from being copied into the table. A buffer named here must therefore live, and stay
        // unchanged, until the loop is over.
        const bytes& file;
        // Null where the payload is not complete: the file cut short, and the slot of image.size()
        // - 5 bytes that leaves off its last five. The two runs are still compared there, but no
        // computed CRC is looked for.
        const bytes* crcOf; // the payload whose CRC the report computes, if any
        std::vector<std::string> options;
    } cases[] = {
        {"whole", image, &payload, {}},
        {"a byte changed", changed, &changed_payload, {}},
        {"cut short", cut, nullptr, {}},
        {"followed by erased bytes", longer, &payload, {}},
        {"at an offset", offset, &payload, {"--offset", "4096"}},
        {"in an erased slot", longer, &payload, {"--slot-size", slot}},
        {"in a slot not erased", slot_dirty, &payload, {"--slot-size", slot}},
        {"in a slot that cuts it", image, nullptr, {"--slot-size", std::to_string(image.size() - 5)}},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "large.img", c.file);
        std::vector<std::string> args = c.options;
        args.push_back("large.img");
        const auto several = inspect(args);
        // The same command on the same file, with one CPU allowed, gives the expected output.
        // Text, messages and status all have to agree, so a problem reported in another order or
        // twice because of the threads would show.
        const auto one = on_one_cpu([&] {
            return inspect(args);
        });
        EXPECT_EQ(several.out, one.out) << c.what;
        EXPECT_EQ(several.err, one.err) << c.what;
        EXPECT_EQ(several.exitStatus, one.exitStatus) << c.what;
        if (c.crcOf != nullptr) {
            EXPECT_NE(several.out.find(computed_line(*c.crcOf)), std::string::npos) << c.what << ":\n" << several.out;
        }
    }
}

// The threads' first CRCs would each choose the CRC path and each warn
// about a bad GLIMBREL_CRC32_PATH; the warning comes once, as on one thread.
// Each run had about one chance in four of a second warning.
TEST_F(InspectRun, BadCrcPathIsWarnedAboutOnceWithSeveralThreads)
{
    write_file(dir_ / "large.img", pack(random_payload(std::size_t{16} << 20, 5)));
    // Set in this process, from which the tool started by inspect inherits it. "bogus" is a value
    // the tool must complain about, as the last expectation confirms from the run on one thread.
    ASSERT_EQ(setenv("GLIMBREL_CRC32_PATH", "bogus", 1), 0);
    const auto one = on_one_cpu([&] {
        return inspect({"large.img"});
    });
    // The fault shows by chance, so one run proves little. At one chance in four for each run,
    // eight runs would all miss it with a probability of 0.75 to the eighth, about 0.10, so it is
    // caught roughly nine times out of ten.
    for (int run = 0; run < 8; ++run) {
        const auto several = inspect({"large.img"});
        EXPECT_EQ(several.err, one.err) << "run " << run;
        EXPECT_EQ(several.out, one.out) << "run " << run;
    }
    // Later tests in this process would inherit the variable and find the warning in their output.
    // The loop uses EXPECT and not ASSERT, so a mismatch in it does not return before this line is
    // reached.
    unsetenv("GLIMBREL_CRC32_PATH");
    EXPECT_NE(one.err.find("warning: GLIMBREL_CRC32_PATH=bogus is not a CRC path"), std::string::npos) << one.err;
}

// A signal while the CRC pass runs on several threads (seen in /proc) ends
// the run by that signal, before any report. An attempt that did not see
// them, or where the signal came after the pass, is tried again.
TEST_F(InspectRun, SignalWhileTheCrcThreadsRunEndsTheRunByIt)
{
    if (glimbrel_tool_launcher[0] != nullptr) {
        GTEST_SKIP() << "the emulator runs threads of its own";
    }
    // hardware_concurrency may also return 0 when the number is not known. That counts as too few
    // here, and the test is skipped rather than failed for want of threads to observe.
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one CPU: the pass runs on one thread";
    }
    // 256 MiB keep the CRC pass busy long enough for its threads to be seen, while a sparse file
    // costs little to make. The payload is packed by a direct run of the packer and removed once
    // the image exists.
    make_sparse_file(dir_ / "payload.bin", std::uintmax_t{256} << 20);
    ASSERT_EQ(run({"payload.bin", "0x8000000"}).exitStatus, 0u);
    fs::remove(dir_ / "payload.bin");
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
        bool several = false;
        run_options signalled;
        signalled.whileRunning = [&](int pid) {
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
            siginfo_t ended{};
            std::size_t threads = 1;
            // Polls until a second thread shows up or the tool has ended. WNOHANG keeps waitid
            // from blocking, and WNOWAIT leaves the ended child to be collected by the code that
            // started it. While it is not collected its pid cannot go to another process, so the
            // signal below cannot hit a stranger.
            while (threads < 2 && !(waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                    ended.si_pid == pid)) {
                std::error_code error;
                // Counted afresh on each round from the entries of the task directory, one for
                // each thread. The error_code forms are used because the directory can vanish
                // while it is being read, when the tool ends; a throw inside this callback would
                // end the test instead of the round.
                threads = 0;
                for (fs::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) {
                    ++threads;
                }
            }
            several = threads >= 2;
            signal_tool(pid, SIGTERM);
        };
        const auto result = inspect({s_imageName}, signalled);
        if (result.exitStatus == 0u) {
            continue; // the run ended before the signal came
        }
        // Statuses above 1000 stand for death by a signal: 1000 plus its number, so 1015 for
        // SIGTERM, which is 15 on Linux. No exit status of the tool itself can be mistaken for it,
        // as those stay below 256.
        EXPECT_EQ(result.exitStatus, 1000u + SIGTERM);
        // A report means the signal came after the pass.
        seen = several && result.out.empty();
    }
    EXPECT_TRUE(seen) << "the CRC threads were never seen running";
}

TEST_F(InspectRun, SignalDuringExtractionLeavesTheEarlierTargetAndNoTemporaryFile)
{
    // Large enough that the copy is still running when the signal arrives.
    make_sparse_file(dir_ / "payload.bin", std::uintmax_t{256} << 20);
    ASSERT_EQ(run({"payload.bin", "0x8000000"}).exitStatus, 0u);
    // Removed so that the listing after the run is just the image and out.bin, as expected below.
    fs::remove(dir_ / "payload.bin");
    const bytes older = bytes_of("the earlier payload");
    write_file(dir_ / "out.bin", older);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // The watch is set up before the tool starts, so the creation of the temporary file cannot
        // be missed. Each signal gets a new watch, and an event from the run before cannot trigger
        // the next one too early.
        const int watch = watch_creations(dir_);
        ASSERT_GE(watch, 0);
        bool sent = false;
        run_options signalled;
        signalled.whileRunning = [&](int pid) {
            // The signal goes out when a name beginning with "out.bin." appears, which is the
            // temporary file beside the target. At that moment there is something to clean up and
            // the target is not yet replaced.
            sent = signal_on_create(watch, pid, "out.bin.", signal_number);
        };
        const auto result = inspect({"--extract", "out.bin", s_imageName}, signalled);
        close(watch);
        const char* name = strsignal(signal_number);
        // Without this the run might simply have finished, and the expectations after it would
        // fail for a reason that has nothing to do with cleaning up.
        ASSERT_TRUE(sent) << name;
        EXPECT_EQ(result.exitStatus, 1000u + static_cast<unsigned>(signal_number)) << name;
        EXPECT_EQ(result.out, "") << name;
        EXPECT_EQ(read_file(dir_ / "out.bin"), older) << name;
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin"})) << name;
        // If the tool did leave a file, the expectation above has reported it. Removing it here
        // keeps that one failure from being repeated for the signals that follow.
        remove_leftovers(dir_, "out.bin.");
    }
}

// Any name of standard output's file, into a pipe, a file or a FIFO, is
// standard output as "-" is: the payload goes there, the report to standard
// error.
TEST_F(InspectRun, TargetNamedAsStandardOutputIsStandardOutputAsDashIs)
{
    pack(bytes_of("abc"));
    for (output_sink sink : {output_sink::pipe, output_sink::file, output_sink::fifo}) {
        // Different ways to one open file: the special name, names that lead to descriptor 1, and
        // a link of the user's own to such a name. Comparing the text of the argument with "-"
        // would recognise only the first, so the tool has to compare the files behind the names.
        std::vector<std::string> names = {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "stdout-link"};
        if (sink != output_sink::pipe) {
            names.emplace_back("sink"); // the name of the file itself
        }
        for (const auto& name : names) {
            // The sink and the link are made anew for each name, so that "abc" received from one
            // run cannot be taken for the output of the next.
            fs::remove(dir_ / "sink");
            fs::remove(dir_ / "stdout-link");
            fs::create_symlink("/dev/stdout", dir_ / "stdout-link");
            const sink_run got = run_into_sink(sink, dir_, [&](const run_options& options) {
                return inspect({"--extract", name, s_imageName}, options);
            });
            const std::string what = std::string(output_sink_name(sink)) + " as " + name;
            EXPECT_EQ(got.result.exitStatus, 0u) << what;
            // The report on standard error shows that the target was recognised. Had it been
            // opened as a file of its own, the report would have gone to standard output, into the
            // same sink as the payload.
            EXPECT_EQ(got.result.err, abc_report(s_imageName)) << what;
            EXPECT_EQ(got.received, "abc") << what;
            std::vector<std::string> left = {s_imageName, "payload.bin", "sink", "stdout-link"};
            if (sink == output_sink::pipe) {
                // Index 2 is "sink": a pipe has no name in the directory. Adding a name before it
                // in the list above would make this erase the wrong one.
                left.erase(left.begin() + 2);
            }
            EXPECT_EQ(names_in(dir_), left) << what;
        }
    }

    // A failed write is standard output's, as for "-".
    run_options broken;
    // With no reader the write fails with EPIPE. That comes back as an error, with its message and
    // status 2, only because the tool ignores SIGPIPE; otherwise the signal would end it without a
    // word.
    broken.stdoutReaderGone = true;
    const auto failed = inspect({"--extract", "/dev/stdout", s_imageName}, broken);
    EXPECT_EQ(failed.err, abc_report(s_imageName) + "glimbrel-inspect: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(failed.exitStatus, 2u);
}

// Every signal that ends a process by default (the kernel's list, SIGPIPE
// and SIGXFSZ aside, which the tool ignores) cleans up: a replaced target is
// left as it was with no temporary file, one written in place is emptied.
// The image comes through a pipe that delivers the header and the first MiB
// of the payload and then nothing, so the signal always finds the run
// mid-way, with some of the payload written.
TEST_F(InspectRun, EverySignalThatEndsTheRunLeavesNoPartOfThePayload)
{
    const bytes image = pack(random_payload(4 << 20, 59));
    fs::remove(dir_ / "payload.bin");
    run_options stalled;
    // 1024 bytes of header and 1 MiB of the 4 MiB announced. With the writing end kept open the
    // tool waits for the rest instead of seeing a truncated image, so the signal needs no luck
    // with timing.
    stalled.stdinData = std::string(image.begin(), image.begin() + 1024 + (1 << 20));
    stalled.stdinKeptOpen = true;
    // Some of these signals, such as SIGQUIT and SIGABRT, dump core by default. A core file could
    // appear in the directory and spoil the listings compared below.
    stalled.noCoreFile = true;
    const bytes older = bytes_of("the earlier payload");
    const std::vector<int> signals = cleanup_signals();
    // Guards the loop: a list that came out empty or too short would let the test pass without
    // having tried the signals that matter.
    ASSERT_TRUE(covers_the_usual_signals(signals));
    for (int signal_number : signals) {
        const std::string name = signal_name(signal_number);
        write_file(dir_ / "out.bin", older);
        int watch = watch_creations(dir_);
        ASSERT_GE(watch, 0);
        bool sent = false;
        run_options replaced = stalled;
        replaced.whileRunning = [&](int pid) {
            sent = signal_on_create(watch, pid, "out.bin.", signal_number);
        };
        auto result = inspect({"--extract", "out.bin", "-"}, replaced);
        close(watch);
        ASSERT_TRUE(sent) << name;
        EXPECT_EQ(result.exitStatus, 1000u + static_cast<unsigned>(signal_number)) << "replaced, " << name;
        EXPECT_EQ(read_file(dir_ / "out.bin"), older) << name;
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "out.bin"})) << name;
        remove_leftovers(dir_, "out.bin.");

        // The second name turns out.bin into a target that must be written in place, so the second
        // half of the round takes the other way of cleaning up. It is made only after the first
        // half, which needs a target that can be replaced.
        fs::create_hard_link(dir_ / "out.bin", dir_ / "other.bin");
        watch = watch_modifications(dir_ / "other.bin");
        ASSERT_GE(watch, 0);
        sent = false;
        run_options in_place = stalled;
        in_place.whileRunning = [&](int pid) {
            // Once some of the payload is there, which must not stay.
            sent = signal_once_written(watch, pid, dir_ / "other.bin", 1, signal_number);
        };
        // --force is needed here, as the image comes through a pipe and could not be checked
        // before an in-place write. The plain run above did without it because it wrote to a
        // temporary file.
        result = inspect({"--extract", "out.bin", "--force", "-"}, in_place);
        close(watch);
        ASSERT_TRUE(sent) << name;
        EXPECT_EQ(result.exitStatus, 1000u + static_cast<unsigned>(signal_number)) << "in place, " << name;
        // The older content was overwritten in the file itself and cannot come back, so an empty
        // file is the best that is left: it cannot be mistaken for a complete payload. other.bin
        // is the same file, which shows that it was emptied and not just unlinked.
        EXPECT_EQ(fs::file_size(dir_ / "other.bin"), 0u) << name;
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{s_imageName, "other.bin", "out.bin"})) << name;
        // While this name exists out.bin has two links, and the first half of the next round would
        // write in place instead of replacing. write_file at the top of the loop then restores the
        // older content.
        fs::remove(dir_ / "other.bin");
        remove_leftovers(dir_, "out.bin.");
    }
}

// A target bind mounted from elsewhere, on the same file system or another,
// cannot be renamed over: it is written in place, and so only once the
// image has passed every check.
TEST_F(InspectRun, BindMountedTargetIsWrittenInPlaceOnlyAfterTheCheck)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to bind-mount a file";
    }
    fs::create_directory(dir_ / "fs");
    // Declared outside the condition so that the tmpfs stays mounted for the whole test. The
    // private mount namespace is entered first, and if that fails nothing is mounted, which keeps
    // the mounts of this test out of the rest of the system.
    scoped_mount other_file_system;
    if (!enter_private_mount_namespace() || !mount_tmpfs(dir_ / "fs", &other_file_system)) {
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    }
    const bytes good = pack(bytes_of("abc"));
    bytes spoiled = good;
    spoiled[1024] ^= 0x01;
    write_file(dir_ / "spoiled.img", spoiled);
    for (const fs::path& source : {dir_ / "outside.bin", dir_ / "fs" / "outside.bin"}) {
        write_file(source, bytes_of("older"));
        // A file can be bind mounted only on an existing file; this empty one is just the place
        // for it. What the tool writes to out.bin must arrive in `source`, so the contents are
        // checked there.
        write_file(dir_ / "out.bin", {});
        // Belongs to one round of the loop: the mount is released at its end, and out.bin is again
        // a plain file that the next round can write and mount over.
        scoped_mount bound;
        ASSERT_TRUE(bind_mount(source, dir_ / "out.bin", &bound)) << std::strerror(errno);
        const auto refused = inspect({"--extract", "out.bin", "spoiled.img"});
        EXPECT_EQ(refused.exitStatus, 1u) << source;
        EXPECT_EQ(read_file(source), bytes_of("older")) << source;
        const auto extracted = inspect({"--extract", "out.bin", s_imageName});
        EXPECT_EQ(extracted.err, "") << source;
        EXPECT_EQ(extracted.exitStatus, 0u) << source;
        EXPECT_EQ(read_file(source), bytes_of("abc")) << source;
        // The same list fits both rounds: outside.bin is the source in the first and a leftover in
        // the second, whose own source lies inside fs. A failed attempt to rename must not leave
        // its temporary file here.
        EXPECT_EQ(names_in(dir_),
                  (std::vector<std::string>{s_imageName, "fs", "out.bin", "outside.bin", "payload.bin", "spoiled.img"}))
            << source;
    }
}
#endif

TEST_F(InspectRun, SlotDumpsThroughAPipeAreCheckedAsFromAFile)
{
    const bytes image = pack(random_payload(368, 59), "0x20004000");
    // The dumps, options and expected lines come from a shared table, and only the way in differs.
    // The comparison starts at "image length:", so the lines before it, which are not part of the
    // table, do not matter.
    for (const auto& c : dump_cases(image)) {
        run_options piped;
        piped.stdinData = std::string(c.dump.begin(), c.dump.end());
        std::vector<std::string> args = c.options;
        args.push_back("-");
        const auto result = inspect(args, piped);
        EXPECT_EQ(report_lines_from(result.out, "image length:"), c.lines) << c.what;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_EQ(result.exitStatus, c.status) << c.what;
    }
}

TEST_F(InspectRun, ScanOfAPipeListsWhatTheScanOfAFileLists)
{
    const bytes first = pack(random_payload(368, 59), "0x20004000");
    const bytes second = pack(random_payload(5000, 61));
    const bytes dump = scan_dump(first, second);
    run_options piped;
    piped.stdinData = std::string(dump.begin(), dump.end());
    const auto whole = inspect({"--scan", "-"}, piped);
    EXPECT_EQ(whole.out, "dump: -\n" + s_scanDumpRegions);
    EXPECT_EQ(whole.err, "");
    // Status 1 although one image in the dump is valid: the scan finds two and the other one
    // fails. A single bad image is enough for the scan as a whole to fail.
    EXPECT_EQ(whole.exitStatus, 1u);
    // An offset is skipped by reading; the offsets stay the file's.
    const auto from = inspect({"--offset", "0x4000", "--scan", "/dev/stdin"}, piped);
    // The expected text is the same list from its 0x00004000 entry on. Offsets counted from where
    // reading began would start again at 0, and the reader of the report could not use them on the
    // dump.
    EXPECT_EQ(from.out, "dump: /dev/stdin\n" + s_scanDumpRegions.substr(s_scanDumpRegions.find("0x00004000")));
    EXPECT_EQ(from.exitStatus, 1u);
}

TEST_F(InspectRun, HeaderElsewhereInAPipeIsLookedForInTheHeaderBytesRead)
{
    const bytes image = pack(bytes_of("abc"));
    // Builds a dump with `gap` bytes of 0xFF in front of the image. With 100 the header stands at
    // 0x64, still within the bytes read for a header at offset 0; with 0x10000 it lies far behind
    // them, and a pipe cannot be searched and then read again.
    const auto piped_after = [&](std::size_t gap) {
        bytes dump(gap, 0xFF);
        dump.insert(dump.end(), image.begin(), image.end());
        run_options piped;
        piped.stdinData = std::string(dump.begin(), dump.end());
        return piped;
    };
    const auto near = inspect({"-"}, piped_after(100));
    EXPECT_NE(near.out.find("\nhint: an image header stands at 0x00000064: try --offset 0x00000064\n"),
              std::string::npos)
        << near.out;
    EXPECT_EQ(near.exitStatus, 1u);
    // Past the header's bytes, a pipe is not read further for it.
    const auto far = inspect({"-"}, piped_after(0x10000));
    EXPECT_EQ(far.out.find("hint:"), std::string::npos) << far.out;
    EXPECT_EQ(far.exitStatus, 1u);
}

TEST_F(InspectRun, PipeTooShortForTheOffsetOrTheSlotIsMisuse)
{
    const bytes image = pack(bytes_of("abc"));
    run_options piped;
    piped.stdinData = std::string(image.begin(), image.end());
    struct pipe_misuse_case {
        std::vector<std::string> args;
        const char* message;
    };
    // The input is 1027 bytes long (1024 + 3). Offset 2000 lies behind it and a slot of 2048 is
    // larger than it. In the third case the slot alone would fit, but 1000 + 1024 = 2024 does not,
    // so the tool has to add the two before it judges.
    const pipe_misuse_case cases[] = {
        {{"--offset", "2000", "-"}, "glimbrel-inspect: offset 2000 is past the end of standard input\n"},
        {{"--slot-size", "2K", "-"},
         "glimbrel-inspect: a slot of 2048 bytes from offset 0 does not fit in standard "
         "input\n"},
        {{"--offset", "1000", "--slot-size", "1024", "-"},
         "glimbrel-inspect: a slot of 1024 bytes from offset 1000 does not fit in standard input\n"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args, piped);
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
    }
}

// Inspectors reading one pipe in turn, as in `cat slots.bin | {
// glimbrel-inspect --slot-size 2K - ; glimbrel-inspect --slot-size 2K - ; }`:
// each takes its offset and its slot and not a byte more, so the next one
// starts where it stopped; without a slot, one byte after the payload. The
// whole input is in the pipe, its write end closed, before the first run
// starts, and the runs follow one another: nothing depends on timing.
TEST_F(InspectRun, InspectorsSharingAPipeEachTakeTheirSlotAndNoMore)
{
    struct shared_run {
        std::vector<std::string> args;
        std::vector<std::string> lines; // stdout from "payloadCrc:" on
        std::string err;
        std::uint32_t status;
    };
    struct shared_case {
        const char* what;
        bytes input;
        std::vector<shared_run> runs;
    };
    const auto hex = [](std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
        return std::string(text);
    };
    const auto payload_of = [](unsigned seed, std::size_t size) {
        return random_payload(size, seed);
    };
    // Fills the image up to the slot's size with 0xFF, the value of erased flash. The slot must be
    // larger than the image, as resize would otherwise cut the payload off.
    const auto in_slot = [&](const bytes& payload, std::size_t slot) {
        bytes image = pack(payload);
        image.resize(slot, 0xFF);
        return image;
    };
    const auto crc_lines = [&](const bytes& payload) {
        const std::string crc = hex(image_crc_reference(payload.data(), payload.size()));
        return std::vector<std::string>{"payloadCrc:    " + crc, "computed CRC:  " + crc};
    };
    // The report expected for a valid image in a slot. For 100 bytes of payload in a 2048-byte
    // slot the image is 1124 bytes long and 924 follow; for 2977 bytes in 5001 it is 4001 and 1000
    // follow.
    const auto valid_in_slot = [&](const bytes& payload, std::size_t offset, std::size_t slot) {
        std::vector<std::string> lines = crc_lines(payload);
        const std::size_t length = 1024 + payload.size();
        lines.insert(lines.end(),
                     {"image length:  " + std::to_string(length), "offset:        " + std::to_string(offset),
                      "slot size:     " + std::to_string(slot), "fill:          0xFF",
                      "after image:   " + std::to_string(slot - length) + " bytes, all 0xFF", "verdict: valid"});
        return lines;
    };
    const auto joined = [](std::initializer_list<bytes> parts) {
        bytes all;
        for (const bytes& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // Each payload has its own seed and so its own CRC. If a run took a byte too many or too few,
    // the next would start in the wrong place, and even a valid report on the wrong slot would
    // show a different CRC.
    const bytes a = payload_of(101, 100), b = payload_of(103, 100), c = payload_of(107, 100);
    const bytes x = payload_of(109, 2977), y = payload_of(113, 2977), z = payload_of(127, 2977);
    const std::vector<std::string> slot2k = {"--slot-size", "2K", "-"};
    const std::vector<std::string> slot5001 = {"--slot-size", "5001", "-"};
    bytes one_after = pack(a);
    // Without a slot the tool reads one byte past the payload to see whether the input goes on.
    // This extra byte is there to be taken, so that the second image begins exactly where the next
    // run starts to read.
    one_after.push_back('x');
    // In the first case a third run meets an empty pipe and must report that its slot does not
    // fit, which proves that the two before it had used up all the input. In the last, the first
    // run says "at least 1125" (1024 + 100 + 1), as it did not look further.
    const shared_case cases[] = {
        {"two 2K slots",
         joined({in_slot(a, 2048), in_slot(b, 2048)}),
         {{slot2k, valid_in_slot(a, 0, 2048), "", 0},
          {slot2k, valid_in_slot(b, 0, 2048), "", 0},
          {slot2k, {}, "glimbrel-inspect: a slot of 2048 bytes from offset 0 does not fit in standard input\n", 2}}},
        {"three 5001-byte slots",
         joined({in_slot(x, 5001), in_slot(y, 5001), in_slot(z, 5001)}),
         {{slot5001, valid_in_slot(x, 0, 5001), "", 0},
          {slot5001, valid_in_slot(y, 0, 5001), "", 0},
          {slot5001, valid_in_slot(z, 0, 5001), "", 0}}},
        {"an offset skipped in the pipe",
         joined({in_slot(a, 2048), in_slot(b, 2048), in_slot(c, 2048)}),
         {{{"--offset", "2K", "--slot-size", "2K", "-"}, valid_in_slot(b, 2048, 2048), "", 0},
          {slot2k, valid_in_slot(c, 0, 2048), "", 0}}},
        {"no slot: the one byte after the payload",
         joined({one_after, pack(b)}),
         {{{"-"},
           [&] {
               std::vector<std::string> lines = crc_lines(a);
               lines.insert(lines.end(),
                            {"image length:  at least 1125",
                             "problem: image length: expected 1124 bytes (1024 + payloadSize), found at least 1125",
                             "verdict: invalid (1 problem)"});
               return lines;
           }(),
           "",
           1},
          {{"-"},
           [&] {
               std::vector<std::string> lines = crc_lines(b);
               lines.insert(lines.end(), {"image length:  1124", "verdict: valid"});
               return lines;
           }(),
           "",
           0}}},
    };
    for (const auto& k : cases) {
        // Small enough for any pipe's buffer, so the whole input is in it
        // before the first reader starts.
        ASSERT_LT(k.input.size(), std::size_t{16384}) << k.what;
        int ends[2];
        ASSERT_EQ(pipe(ends), 0) << k.what;
        ASSERT_EQ(fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
        ASSERT_EQ(fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
        ASSERT_EQ(write(ends[1], k.input.data(), k.input.size()), static_cast<ssize_t>(k.input.size())) << k.what;
        // Closed before the first run so that the end of the input can be seen. A writing end
        // still open here would leave the last reader waiting for bytes instead of finding the
        // end.
        close(ends[1]);
        for (std::size_t i = 0; i < k.runs.size(); ++i) {
            const shared_run& r = k.runs[i];
            run_options shared;
            // Every run of a case gets the same descriptor, and what one run has read is gone for
            // the next. Closing it between the runs would lose the rest of the input.
            shared.stdinDescriptor = ends[0];
            const auto result = inspect(r.args, shared);
            EXPECT_EQ(report_lines_from(result.out, "payloadCrc:"), r.lines) << k.what << ", run " << i + 1;
            EXPECT_EQ(result.err, r.err) << k.what << ", run " << i + 1;
            EXPECT_EQ(result.exitStatus, r.status) << k.what << ", run " << i + 1;
        }
        close(ends[0]);
    }
}

TEST_F(InspectRun, ReflectedCrcOfAPayloadLargerThanAReadIsNotGuessedFromAPipe)
{
    // A pipe cannot be read again, and a payload larger than the read buffer
    // is no longer whole in it: the hints that need the payload once more are
    // left out, the others still given.
    const bytes payload = random_payload(3 * 1024 * 1024 + 1, 79);
    const bytes good = pack(payload);
    // Writes the CRC into the header at byte 32, lowest byte first, as the field is stored. The
    // rest of the image is unchanged, so a wrong CRC is the only problem and the hint depends on
    // how it came about.
    const auto with_crc = [&](std::uint32_t crc) {
        bytes image = good;
        for (int i = 0; i < 4; ++i) {
            image[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
        return std::string(image.begin(), image.end());
    };
    run_options reflected;
    reflected.stdinData = with_crc(crc32_reflected_bitwise(payload.data(), payload.size()));
    const auto no_hint = inspect({"-"}, reflected);
    EXPECT_EQ(no_hint.out.find("hint:"), std::string::npos) << no_hint.out;
    EXPECT_EQ(no_hint.exitStatus, 1u);
    run_options unfilled;
    unfilled.stdinData = with_crc(crc32_msb_0x04c11db7_bitwise(payload.data(), payload.size()));
    // This CRC can be worked out in the same pass as the right one, up to the last byte before the
    // fill, so a pipe is no obstacle. The odd byte over 3 MiB matters: without a zero fill the two
    // CRCs would be the same and the image valid.
    const auto hint = inspect({"-"}, unfilled);
    EXPECT_NE(hint.out.find("\nhint: payloadCrc is the CRC-32/MPEG-2 of the payload without its zero fill;"),
              std::string::npos)
        << hint.out;
    EXPECT_EQ(hint.exitStatus, 1u);
}

TEST_F(InspectRun, NamesInTheTextReportAndMessagesHaveTheirControlCharactersEscaped)
{
    const bytes image = pack(bytes_of("abc"));
    // A file name and its two spellings. shown is for people, in the text report and the messages;
    // json is for programs, which must get the name itself back after parsing.
    struct name_case {
        std::string name;
        std::string shown;
        std::string json;
    };
    // The first name would otherwise add a verdict line of its own to the report. Text output also
    // escapes 0x7F and the control character C2 9B, byte by byte in octal, while JSON needs
    // escapes only below 0x20 and keeps both as they are. An accented letter stays, and a lone
    // backslash is doubled only in JSON.
    const name_case cases[] = {
        {"x\nverdict: valid", "x\\nverdict: valid", "x\\u000averdict: valid"},
        {"tab\there\r", "tab\\there\\r", "tab\\u0009here\\u000d"},
        {"\x1b[31mred\x7f", "\\033[31mred\\177", "\\u001b[31mred\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\302\\2332J",
         "csi\xc2\x9b"
         "2J"},
        {"caf\xc3\xa9 back\\slash", "caf\xc3\xa9 back\\slash", "caf\xc3\xa9 back\\\\slash"},
    };
    for (const auto& c : cases) {
        write_file(dir_ / c.name, image);
        const auto text = inspect({c.name});
        std::string expected = abc_report(c.shown);
        EXPECT_EQ(text.out, expected) << c.shown;
        EXPECT_EQ(text.exitStatus, 0u) << c.shown;
        const auto json = inspect({"--json", c.name});
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // output begins with this text.
        EXPECT_EQ(json.out.rfind("{\"image\":\"" + c.json + "\",", 0), 0u) << json.out;
        // The same name is used once more, now without a file, so that the message about opening
        // it shows the escaped form as well.
        fs::remove(dir_ / c.name);
        // The messages on standard error name it the same way.
        const auto missing = inspect({c.name});
        EXPECT_EQ(missing.err, "glimbrel-inspect: cannot open '" + c.shown + "': No such file or directory\n")
            << c.shown;
        EXPECT_EQ(missing.exitStatus, 2u) << c.shown;
    }
}

TEST_F(InspectRun, ComparisonsSharingAPipeEachTakeTheirImageAndNoMore)
{
    const bytes a = pack(random_payload(100, 131)), b = pack(random_payload(2977, 137));
    bytes c = pack(random_payload(300, 139));
    write_file(dir_ / "a.img", a);
    write_file(dir_ / "b.img", b);
    write_file(dir_ / "c.img", c);
    // c.img was written before this line and holds the bare image of 1324 bytes; the copy in the
    // pipe fills a slot of 2048. The comparison must find them equal, and must also take the 724
    // bytes of fill out of the pipe.
    c.resize(2048, 0xFF);
    bytes input = a;
    input.insert(input.end(), b.begin(), b.end());
    input.insert(input.end(), c.begin(), c.end());
    input.insert(input.end(), a.begin(), a.end());
    // Small enough for any pipe's buffer, so the whole input is in it
    // before the first reader starts.
    ASSERT_LT(input.size(), std::size_t{16384});
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(ends[1]);
    run_options shared;
    shared.stdinDescriptor = ends[0];
    // The pipe holds a, b, the slot with c, and a again. This run needs no byte past the end of a
    // to decide, and must not take one: unlike a plain inspection it would otherwise eat the first
    // byte of b and spoil the next comparison.
    const auto first = inspect({"--compare", "a.img", "-"}, shared);
    EXPECT_EQ(first.out, compare_report("-", "a.img", "none", 0));
    const auto second = inspect({"--compare", "-", "b.img"}, shared);
    EXPECT_EQ(second.out, compare_report("b.img", "-", "none", 0));
    const auto slot = inspect({"--slot-size", "2K", "--compare", "c.img", "-"}, shared);
    EXPECT_EQ(slot.out, compare_report("-", "c.img", "none", 0));
    // The last image is read whole and its length is exactly 1124, which it could not be if one of
    // the three comparisons had stopped too early or too late.
    const auto last = inspect({"-"}, shared);
    EXPECT_EQ(report_lines_from(last.out, "image length:"),
              (std::vector<std::string>{"image length:  1124", "verdict: valid"}));
    close(ends[0]);
}

TEST_F(InspectRun, ProgramFromAStreamThatIsNoElfFileIsRefusedAtItsStart)
{
    pack(bytes_of("abc"));
    // The writer stays open: a program read to its end would wait for ever,
    // as one read from /dev/zero would fill the memory.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFD, FD_CLOEXEC), 0);
    // Eight zero bytes are enough to see that this is no ELF file, which begins with 0x7F and
    // "ELF". As no more bytes come and the pipe stays open, a tool that wanted a full header first
    // would hang here.
    const std::string start(8, '\0');
    ASSERT_EQ(write(ends[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    run_options open_pipe;
    open_pipe.stdinDescriptor = ends[0];
    const auto result = inspect({"--elf", "/dev/stdin", s_imageName}, open_pipe);
    close(ends[1]);
    close(ends[0]);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "glimbrel-inspect: '/dev/stdin' is not a program the image can be checked against: not an ELF file\n");
    EXPECT_EQ(result.exitStatus, 2u);
}

TEST_F(InspectRun, CompareReadsEitherImageFromAPipe)
{
    // Larger than a read, so the two are compared over several chunks.
    const bytes payload = random_payload(3 * 1024 * 1024 + 7, 101);
    const bytes image = pack(payload);
    write_file(dir_ / "release.img", image);
    bytes late = image;
    late[1024 + 2500000] ^= 0x01;
    write_file(dir_ / "late.img", late);
    const bytes cut(image.begin(), image.end() - 600000);
    run_options from_pipe;
    from_pipe.stdinData = std::string(image.begin(), image.end());
    // The line for the flipped bit with the intact image as IMAGE and late.img as OTHER. The first
    // comparison below has them the other way round, so the two values change places in its
    // expected text.
    const std::string late_line = "payload offset 2500000: " + hex8(payload[2500000]) + " in image, " +
                                  hex8(static_cast<std::uint8_t>(payload[2500000] ^ 0x01)) + " in other";
    const auto other_piped = inspect({"--compare", "-", "late.img"}, from_pipe);
    EXPECT_EQ(other_piped.out,
              compare_report("late.img", "-",
                             "payload offset 2500000: " + hex8(static_cast<std::uint8_t>(payload[2500000] ^ 0x01)) +
                                 " in image, " + hex8(payload[2500000]) + " in other",
                             1));
    EXPECT_EQ(other_piped.exitStatus, 1u);
    const auto image_piped = inspect({"--compare", "late.img", "-"}, from_pipe);
    EXPECT_EQ(image_piped.out, compare_report("-", "late.img", late_line, 1));
    EXPECT_EQ(image_piped.exitStatus, 1u);
    run_options cut_pipe;
    cut_pipe.stdinData = std::string(cut.begin(), cut.end());
    // The payload offset at which the cut image ends: 3145735 - 600000 = 2545735. Bytes that one
    // side lacks count as different, which gives 600000, and the first of them is shown as "none"
    // on the side that ended.
    const std::size_t at = cut.size() - 1024;
    const auto cut_piped = inspect({"--compare", "release.img", "-"}, cut_pipe);
    EXPECT_EQ(cut_piped.out, compare_report("-", "release.img",
                                            "payload offset " + std::to_string(at) + ": none in image, " +
                                                hex8(payload[at]) + " in other",
                                            600000));
    EXPECT_EQ(cut_piped.exitStatus, 1u);

    // A slot in a dump from a pipe is read to the slot's end, and must be
    // there, as the report on it needs.
    bytes flash = random_payload(0x8000, 103);
    flash.insert(flash.end(), image.begin(), image.end());
    // Fills the dump up to exactly 32K + 4M. A slot of 4M from offset 32K therefore just fits,
    // while 5M runs past the end and is refused as misuse with no comparison printed, although the
    // image itself would be complete.
    flash.resize(0x8000 + 4 * 1024 * 1024, 0xFF);
    run_options dump;
    dump.stdinData = std::string(flash.begin(), flash.end());
    const auto slot = inspect({"--offset", "32K", "--slot-size", "4M", "--compare", "release.img", "-"}, dump);
    EXPECT_EQ(slot.out, compare_report("-", "release.img", "none", 0));
    EXPECT_EQ(slot.exitStatus, 0u);
    const auto short_slot = inspect({"--offset", "32K", "--slot-size", "5M", "--compare", "release.img", "-"}, dump);
    EXPECT_EQ(short_slot.out, "");
    EXPECT_EQ(short_slot.err,
              "glimbrel-inspect: a slot of 5242880 bytes from offset 32768 does not fit in standard input\n");
    EXPECT_EQ(short_slot.exitStatus, 2u);
}

TEST_F(InspectRun, NamesThatAreNotUtf8CarryTheirExactBytesInBase64)
{
    const bytes image = pack(bytes_of("abc"));
    // The bytes FF and FE do not occur in UTF-8, so both names become "a" and the replacement
    // character in JSON and cannot be told apart. The Base64 field is what still separates them.
    write_file(dir_ / "a\xff", image);
    write_file(dir_ / "a\xfe", image);
    const std::string tail = ",\"headerElsewhere\":null,\"imageBase64\":";
    const auto ff = inspect({"--json", "a\xff"});
    const auto fe = inspect({"--json", "a\xfe"});
    EXPECT_EQ(ff.out.rfind("{\"image\":\"a\\ufffd\",", 0), 0u) << ff.out;
    EXPECT_EQ(fe.out.rfind("{\"image\":\"a\\ufffd\",", 0), 0u) << fe.out;
    EXPECT_NE(ff.out.find(tail + "\"Yf8=\"}\n"), std::string::npos) << ff.out; // 61 FF
    EXPECT_NE(fe.out.find(tail + "\"Yf4=\"}\n"), std::string::npos) << fe.out; // 61 FE
    // The argument after --compare is the other file and the last one is the image, so "a\xff" is
    // `image` here. The two Base64 values in the expected line would be swapped if the tool mixed
    // them up.
    const auto compared = inspect({"--json", "--compare", "a\xfe", "a\xff"});
    EXPECT_EQ(compared.out, "{\"image\":\"a\\ufffd\",\"other\":\"a\\ufffd\",\"equal\":true,\"firstDifference\":null,"
                            "\"differingBytes\":0,\"schema\":1,\"imageLength\":1027,\"otherLength\":1027,"
                            "\"imageBase64\":\"Yf8=\",\"otherBase64\":\"Yf4=\"}\n");
    EXPECT_EQ(compared.exitStatus, 0u);
}

TEST_F(InspectRun, JsonErrorObjectsNameTheUnreadableFileAndGoWhereTheReportWould)
{
    pack(bytes_of("abc"));
    fs::create_directory(dir_ / "folder");
    // A directory can be opened for reading and fails only when it is read, so it gives "cannot
    // read" where a missing file gives "cannot open". Both are tried in either place of a
    // comparison.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--json", "missing.img"}, "cannot open 'missing.img': No such file or directory"},
        {{"--json", "folder"}, "cannot read 'folder': Is a directory"},
        {{"--json", "--compare", "missing.img", s_imageName}, "cannot open 'missing.img': No such file or directory"},
        {{"--json", "--compare", "folder", s_imageName}, "cannot read 'folder': Is a directory"},
        {{"--json", "--compare", s_imageName, "folder"}, "cannot read 'folder': Is a directory"},
    };
    for (const auto& c : cases) {
        const auto result = inspect(c.args);
        EXPECT_EQ(result.out, "{\"error\":\"" + std::string(c.message) + "\",\"schema\":1,\"status\":2}\n");
        EXPECT_EQ(result.err, "glimbrel-inspect: " + std::string(c.message) + "\n");
        EXPECT_EQ(result.exitStatus, 2u) << c.message;
    }
    // Standard output is the payload's: the object follows the message on
    // standard error, as the report would, and the payload's stream gets
    // nothing, whether the line is misuse or the image unreadable.
    const auto missing = inspect({"--json", "--extract", "-", "missing.img"});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "glimbrel-inspect: cannot open 'missing.img': No such file or directory\n"
                           "{\"error\":\"cannot open 'missing.img': No such file or directory\",\"schema\":1,"
                           "\"status\":2}\n");
    EXPECT_EQ(missing.exitStatus, 2u);
    // The unknown option comes before --json and before the target is named. The tool has to take
    // the whole command line into account before it decides on the form of the error and the
    // stream it belongs to.
    const auto misuse = inspect({"--bogus", "--extract=/dev/stdout", "--json", s_imageName});
    EXPECT_EQ(misuse.out, "");
    EXPECT_EQ(misuse.err.rfind("glimbrel-inspect: unknown option '--bogus'\nUsage: ", 0), 0u) << misuse.err;
    // 22 is the length of "for more information.\n", the end of the usage text. What follows must
    // be the error object alone.
    EXPECT_EQ(misuse.err.substr(misuse.err.find("for more information.\n") + 22),
              "{\"error\":\"unknown option '--bogus'\",\"schema\":1,\"status\":2}\n");
    EXPECT_EQ(misuse.exitStatus, 2u);
    const auto refused = inspect({"--json", "--extract", "/dev/null", "-"});
    EXPECT_EQ(refused.out, "{\"error\":\"cannot check standard input before writing '/dev/null': the image is not "
                           "a regular file, so it cannot be read a second time (use --force to write while "
                           "reading)\",\"schema\":1,\"status\":2}\n");
    EXPECT_EQ(refused.exitStatus, 2u);
    // A report already written is the one object: a failure after it is
    // told by the status and standard error.
    pack(random_payload(100000, 41));
    run_options limited;
    limited.fileSizeLimit = 4096;
    const auto late = inspect({"--json", "--extract", "out.bin", s_imageName}, limited);
    EXPECT_EQ(late.err, "glimbrel-inspect: cannot write 'out.bin': File too large\n");
    EXPECT_EQ(late.out.rfind("{\"image\":\"boot_img_crc32.bin\",", 0), 0u) << late.out;
    // The first line break is also the last character, so standard output holds one line. An error
    // object added after the report would make two values of it, which a plain JSON parser
    // refuses.
    EXPECT_EQ(late.out.find("\n"), late.out.size() - 1) << late.out;
    EXPECT_EQ(late.exitStatus, 2u);
}

TEST_F(InspectRun, JsonReportParsesAndCarriesTheVerdict)
{
    if (glimbrel_python_path[0] == '\0') {
        GTEST_SKIP() << "python3 not found at configure time";
    }
    const bytes good = pack(random_payload(5000, 9), "0x20000000");
    bytes spoiled = good;
    // Byte 976 of the payload (2000 - 1024). Only the CRC can fail, and the summary expects
    // exactly that one check in the list of problems.
    spoiled[2000] ^= 0xFF;
    write_file(dir_ / "spoiled.img", spoiled);
    const char* summary = "import json, sys\n"
                          "report = json.load(sys.stdin)\n"
                          "print(report['valid'], report['fields']['loadAddress'], report['fields']['payloadSize'],\n"
                          "      [p['check'] for p in report['problems']], report['computedCrc'] is not None)\n";
    struct json_case {
        const char* image;
        std::uint32_t status;
        const char* summary;
    };
    const json_case cases[] = {
        {s_imageName, 0, "True 0x20000000 5000 [] True\n"},
        {"spoiled.img", 1, "False 0x20000000 5000 ['payloadCrc'] True\n"},
    };
    for (const auto& c : cases) {
        const auto report = inspect({"--json", c.image});
        EXPECT_EQ(report.exitStatus, c.status) << c.image;
        run_options to_python;
        // The report goes to Python unchanged, through its standard input. Text around the JSON,
        // or a second object after it, would make json.load fail and show up in the status.
        to_python.stdinData = report.out;
        to_python.hostProgram = true;
        const auto parsed = run_program(glimbrel_python_path, dir_, {"-c", summary}, to_python);
        EXPECT_EQ(parsed.exitStatus, 0u) << parsed.err;
        EXPECT_EQ(parsed.out, c.summary) << report.out;
    }
}

// Every kind of report, read back by Python and validated against
// doc/glimbrel-inspect.schema.json with jsonschema; and each problem's rule
// name is a bit of the report's rules.
TEST_F(InspectRun, JsonReportOfEveryKindMatchesItsSchema)
{
    if (glimbrel_python_path[0] == '\0') {
        GTEST_SKIP() << "python3 not found at configure time";
    }
    run_options host;
    host.hostProgram = true;
    // Tried once before the files are made. Without the jsonschema module each case would fail in
    // its import, which says nothing about the reports.
    if (run_program(glimbrel_python_path, dir_, {"-c", "import jsonschema"}, host).exitStatus != 0) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    const bytes payload = random_payload(1000, 83);
    const bytes good = pack(payload);
    // One changed byte for each rule that a complete image can break. The rules add up to 2 + 4 +
    // 8 + 16 + 32 + 64 + 128 = 254, everything but the bit for a truncated image. The two reserved
    // fields share a bit, which gives eight problems for seven bits.
    bytes broken = good;
    broken[3] = 'X';   // magic
    broken[8] = 2;     // fixedOneA
    broken[16] = 0;    // fixedOneB
    broken[21] = 2;    // payloadOffset
    broken[24] = 1;    // reservedA
    broken[31] = 1;    // reservedB
    broken[600] = 9;   // zero fill
    broken[1500] ^= 1; // the payload, so the CRC
    bytes slot = good;
    slot.resize(4096, 0xFF);
    bytes stray_slot = slot;
    stray_slot[4000] = 0;
    bytes hinted = good;
    const std::uint32_t reflected = crc32_reflected_bitwise(payload.data(), payload.size());
    for (int i = 0; i < 4; ++i) {
        hinted[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(reflected >> (8 * i));
    }
    write_file(dir_ / "broken.img", broken);
    write_file(dir_ / "short.img", bytes(good.begin(), good.end() - 1));
    // A hundred zero bytes, too short for a header. Its rules are 31 (1 + 2 + 4 + 8 + 16) while a
    // single problem is listed, so a bit may be set without a problem of its own. The Python check
    // therefore tests one direction: each listed rule has its bit.
    write_file(dir_ / "stub.img", bytes(100, 0));
    write_file(dir_ / "slot.img", slot);
    write_file(dir_ / "stray.img", stray_slot);
    write_file(dir_ / "hinted.img", hinted);
    write_file(dir_ / "erased.img", bytes(4096, 0xFF));
    bytes rest = good;
    rest.resize(4096, 0x00);
    write_file(dir_ / "rest.img", rest);
    // The buffer is used a second time, so this has to come after hinted.img is written. The new
    // file has two things to explain, the CRC and the bytes behind the image, and so gets two
    // hints.
    hinted.resize(4096, 0xFF); // the CRC's hint, then the erased rest's
    write_file(dir_ / "hinted_rest.img", hinted);
    // Checked against its program: matching, loaded elsewhere, and the ELF
    // file packed as it is (three problems and a program hint).
    const program_fixture program = make_program_fixture();
    write_file(dir_ / "app.elf", program.elf);
    write_file(dir_ / "program.img", pack(program.image));
    write_file(dir_ / "elsewhere.img", pack(program.image, "0x08010400"));
    write_file(dir_ / "elf-packed.img", pack(program.elf, "0x7fff000"));
    bytes program_slot = read_file(dir_ / "program.img");
    // 2 MiB, the same as the "2M" given on the command line of this case; the two must be changed
    // together, as a larger slot would not fit in the file.
    program_slot.resize(0x200000, 0xFF);
    write_file(dir_ / "program-slot.img", program_slot);
    struct schema_case {
        std::vector<std::string> args;
        std::string stdinData;
        const char* summary; // valid, rules, the problems' rules, hint given, summary given, hints
    };
    bytes trailing = good;
    trailing.push_back(0);
    // A rule of None belongs to a problem that is not one of the eight boot checks, such as bytes
    // after the image or a program that does not match. These make the report invalid while rules
    // stays 0.
    const schema_case cases[] = {
        {{s_imageName}, "", "True 0 [] False False 0\n"},
        {{"broken.img"},
         "",
         "False 254 ['BOOT_CHECK_MAGIC', 'BOOT_CHECK_FIXED_ONE_A', 'BOOT_CHECK_FIXED_ONE_B', "
         "'BOOT_CHECK_PAYLOAD_OFFSET', 'BOOT_CHECK_RESERVED', 'BOOT_CHECK_RESERVED', 'BOOT_CHECK_ZERO_FILL', "
         "'BOOT_CHECK_CRC'] False False 0\n"},
        {{"short.img"}, "", "False 1 ['BOOT_CHECK_TRUNCATED'] False False 0\n"},
        {{"stub.img"}, "", "False 31 ['BOOT_CHECK_TRUNCATED'] False True 0\n"},
        {{"-"}, std::string(trailing.begin(), trailing.end()), "False 0 [None] False False 0\n"},
        {{"--slot-size", "4K", "slot.img"}, "", "True 0 [] False False 0\n"},
        {{"--offset", "0", "--slot-size", "4K", "--fill", "0xFF", "stray.img"}, "", "False 0 [None] False False 0\n"},
        {{"--slot-size", "2000", "slot.img"}, "", "False 1 ['BOOT_CHECK_TRUNCATED'] False False 0\n"},
        {{"hinted.img"}, "", "False 128 ['BOOT_CHECK_CRC'] True False 1\n"},
        {{"--slot-size", "4K", "erased.img"},
         "",
         "False 127 ['BOOT_CHECK_MAGIC', 'BOOT_CHECK_FIXED_ONE_A', 'BOOT_CHECK_FIXED_ONE_B', "
         "'BOOT_CHECK_PAYLOAD_OFFSET', 'BOOT_CHECK_RESERVED', 'BOOT_CHECK_RESERVED', 'BOOT_CHECK_ZERO_FILL', "
         "'BOOT_CHECK_TRUNCATED'] False True 0\n"},
        {{"rest.img"}, "", "False 0 [None] False False 1\n"},
        {{"hinted_rest.img"}, "", "False 128 [None, 'BOOT_CHECK_CRC'] True False 2\n"},
        {{"--elf", "app.elf", "program.img"}, "", "True 0 [] False False 0\n"},
        {{"--elf", "app.elf", "elsewhere.img"}, "", "False 0 [None] False False 0\n"},
        {{"--elf", "app.elf", "elf-packed.img"}, "", "False 0 [None, None, None] False False 1\n"},
        {{"--elf", "app.elf", "--slot-size", "2M", "program-slot.img"}, "", "True 0 [] False False 0\n"},
    };
    // The schema itself is tested too: a report without `rules` and one with schema 2 must be
    // rejected, since a schema that accepted anything would let each case pass. The last assertion
    // ties the single `hint` to the first entry of `hints`.
    const char* check = "import json, sys, jsonschema\n"
                        "schema = json.load(open(sys.argv[1]))\n"
                        "jsonschema.Draft202012Validator.check_schema(schema)\n"
                        "report = json.load(sys.stdin)\n"
                        "validator = jsonschema.Draft202012Validator(schema)\n"
                        "validator.validate(report)\n"
                        "assert not validator.is_valid({k: v for k, v in report.items() if k != 'rules'})\n"
                        "assert not validator.is_valid(dict(report, schema=2))\n"
                        "names = {'BOOT_CHECK_TRUNCATED': 1, 'BOOT_CHECK_MAGIC': 2, 'BOOT_CHECK_FIXED_ONE_A': 4,\n"
                        "         'BOOT_CHECK_FIXED_ONE_B': 8, 'BOOT_CHECK_PAYLOAD_OFFSET': 16,\n"
                        "         'BOOT_CHECK_RESERVED': 32, 'BOOT_CHECK_ZERO_FILL': 64, 'BOOT_CHECK_CRC': 128}\n"
                        "rules = [p['rule'] for p in report['problems']]\n"
                        "assert all(r is None or report['rules'] & names[r] for r in rules)\n"
                        "assert report['hint'] is None or report['hints'][0] == report['hint']\n"
                        "print(report['valid'], report['rules'], rules, report['hint'] is not None,\n"
                        "      report['summary'] is not None, len(report['hints']))\n";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_options input;
        // The option is left unset where the case has no input, so a case that reads a file does
        // not get a piped standard input with nothing in it.
        if (!c.stdinData.empty()) {
            input.stdinData = c.stdinData;
        }
        const auto report = inspect(args, input);
        run_options to_python = host;
        to_python.stdinData = report.out;
        const auto validated =
            run_program(glimbrel_python_path, dir_, {"-c", check, glimbrel_inspect_schema_path}, to_python);
        // A failed assertion or validation in the script ends as a traceback on standard error, so
        // this is where its reason can be read. The printed summary is compared after it.
        EXPECT_EQ(validated.err, "") << c.args.back();
        EXPECT_EQ(validated.out, c.summary) << report.out;
        EXPECT_EQ(validated.exitStatus, 0u) << c.args.back();
    }
}

// The scan's JSON report of every kind of region validated against the same
// schema, its regions following each other to the end of the file.
TEST_F(InspectRun, ScanJsonReportMatchesItsSchema)
{
    if (glimbrel_python_path[0] == '\0') {
        GTEST_SKIP() << "python3 not found at configure time";
    }
    run_options host;
    host.hostProgram = true;
    if (run_program(glimbrel_python_path, dir_, {"-c", "import jsonschema"}, host).exitStatus != 0) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    const bytes first = pack(random_payload(368, 59), "0x20004000");
    const bytes second = pack(random_payload(5000, 61));
    const bytes dump = scan_dump(first, second);
    write_file(dir_ / "dump.bin", dump);
    // An image of 6024 bytes cut at 2000 and followed at once by another. The length in its header
    // would carry a scanner across the second image; the expected "image image 1 2" asks that it
    // find both, with one of them valid.
    bytes runs_into = second;
    runs_into.resize(2000);
    runs_into.insert(runs_into.end(), first.begin(), first.end());
    write_file(dir_ / "runs_into.bin", runs_into);
    write_file(dir_ / "empty.bin", {});
    struct scan_schema_case {
        std::vector<std::string> args;
        std::uint64_t size;
        const char* summary; // the kinds, valid images, images
    };
    const scan_schema_case cases[] = {
        {{"--scan", "dump.bin"}, dump.size(), "data erased image erased image 1 2\n"},
        {{"--fill", "0xFF", "--offset", "100", "--scan", "dump.bin"},
         dump.size(),
         "data erased image erased image 1 2\n"},
        {{"--scan", "runs_into.bin"}, runs_into.size(), "image image 1 2\n"},
        {{"--scan", "empty.bin"}, 0, "0 0\n"},
    };
    // Walks the regions with a running end: each must begin where the one before stopped, and the
    // last must stop at the size given as the second argument. A gap or an overlap fails at the
    // region where it occurs.
    const char* check = "import json, sys, jsonschema\n"
                        "schema = json.load(open(sys.argv[1]))\n"
                        "report = json.load(sys.stdin)\n"
                        "jsonschema.Draft202012Validator(schema).validate(report)\n"
                        "end = report['offset']\n"
                        "for region in report['regions']:\n"
                        "    assert region['offset'] == end, region\n"
                        "    end += region['length']\n"
                        "assert report['regions'] == [] or end == int(sys.argv[2]), end\n"
                        "print(*[r['kind'] for r in report['regions']], report['validImages'], report['images'])\n";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto report = inspect(args);
        run_options to_python = host;
        to_python.stdinData = report.out;
        const auto validated = run_program(
            glimbrel_python_path, dir_, {"-c", check, glimbrel_inspect_schema_path, std::to_string(c.size)}, to_python);
        EXPECT_EQ(validated.err, "") << report.out;
        EXPECT_EQ(validated.out, c.summary) << report.out;
        EXPECT_EQ(validated.exitStatus, 0u) << report.out;
    }
}

// The comparison's reports and the error objects of every kind of status 2,
// validated against the schema as one of its kinds, and the names decoded
// back to the exact bytes given.
TEST_F(InspectRun, JsonCompareReportsAndErrorObjectsMatchTheirSchema)
{
    if (glimbrel_python_path[0] == '\0') {
        GTEST_SKIP() << "python3 not found at configure time";
    }
    run_options host;
    host.hostProgram = true;
    if (run_program(glimbrel_python_path, dir_, {"-c", "import jsonschema"}, host).exitStatus != 0) {
        GTEST_SKIP() << "python3-jsonschema is not installed";
    }
    const bytes good = pack(random_payload(1000, 107));
    // Four altered copies, each with its first difference elsewhere: byte 4 lies in loadAddress,
    // byte 1500 is payload offset 476, the missing last byte is offset 999, and a stub of 100
    // bytes ends within the header's zero fill and lacks 2024 - 100 = 1924 bytes.
    bytes field = good;
    field[4] = 0x40;
    bytes payload = good;
    payload[1500] ^= 1;
    bytes dump = random_payload(4096, 109);
    dump.insert(dump.end(), good.begin(), good.end());
    // The image lies at 4096 in a slot of 8192 bytes, and this gives the file exactly the size
    // that --offset 4K with --slot-size 8K needs.
    dump.resize(4096 + 8192, 0xFF);
    write_file(dir_ / "field.img", field);
    write_file(dir_ / "payload.img", payload);
    write_file(dir_ / "cut.img", bytes(good.begin(), good.end() - 1));
    write_file(dir_ / "stub.img", bytes(good.begin(), good.begin() + 100));
    write_file(dir_ / "dump.bin", dump);
    write_file(dir_ / "a\xff", good);
    fs::create_directory(dir_ / "folder");
    struct schema_case {
        std::vector<std::string> args; // after --json
        std::string stdinData;
        const char* summary;
    };
    const std::string piped(good.begin(), good.end());
    const schema_case cases[] = {
        {{"--compare", s_imageName, s_imageName}, "", "compareReport True 0 None None True True\n"},
        {{"--compare", "field.img", s_imageName}, "", "compareReport False 1 loadAddress None True True\n"},
        {{"--compare", s_imageName, "payload.img"}, "", "compareReport False 1 None 476 True True\n"},
        {{"--compare", "cut.img", s_imageName}, "", "compareReport False 1 None 999 True True\n"},
        {{"--compare", "stub.img", s_imageName}, "", "compareReport False 1924 zero fill None True True\n"},
        {{"--compare", "-", "a\xff"}, piped, "compareReport True 0 None None True True\n"},
        {{"--offset", "4K", "--slot-size", "8K", "--compare", s_imageName, "dump.bin"},
         "",
         "compareReport True 0 None None True True\n"},
        {{"a\xff"}, "", "imageReport True True\n"},
        {{"--bogus", s_imageName}, "", "errorReport 2 unknown option '--bogus'\n"},
        {{"--compare", "missing.img", s_imageName},
         "",
         "errorReport 2 cannot open 'missing.img': No such file or directory\n"},
        {{"folder"}, "", "errorReport 2 cannot read 'folder': Is a directory\n"},
        // A scan that cannot read on closes its report with the error.
        {{"--scan", "folder"}, "", "errorReport 2 cannot read 'folder': Is a directory\n"},
        {{"--slot-size", "8K", s_imageName},
         "",
         "errorReport 2 a slot of 8192 bytes from offset 0 does not fit in 'boot_img_crc32.bin' (2024 bytes)\n"},
        {{"--slot-size", "8K", "-"},
         piped,
         "errorReport 2 a slot of 8192 bytes from offset 0 does not fit in "
         "standard input\n"},
    };
    // The names are the arguments after the schema's path: IMAGE, then
    // OTHER, as bytes.
    const char* check =
        "import base64, json, os, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft202012Validator.check_schema(schema)\n"
        "report = json.load(sys.stdin)\n"
        "jsonschema.Draft202012Validator(schema).validate(report)\n"
        "def kind_of(name):\n"
        "    return jsonschema.Draft202012Validator(dict(schema, oneOf=[{'$ref': '#/$defs/' + name}]))\n"
        "kinds = [k for k in ('imageReport', 'scanReport', 'compareReport', 'errorReport') if "
        "kind_of(k).is_valid(report)]\n"
        "assert len(kinds) == 1, kinds\n"
        "def exact(key, b64):\n"
        "    return base64.b64decode(report[b64]) if report[b64] is not None else report[key].encode()\n"
        "names = [os.fsencode(a) for a in sys.argv[2:]]\n"
        "if kinds[0] == 'errorReport':\n"
        "    print(kinds[0], report['status'], report['error'])\n"
        "elif kinds[0] == 'imageReport':\n"
        "    print(kinds[0], report['valid'], exact('image', 'imageBase64') == names[0])\n"
        "else:\n"
        "    first = report['firstDifference'] or {'field': None, 'payloadOffset': None}\n"
        "    assert report['equal'] == (report['differingBytes'] == 0)\n"
        "    print(kinds[0], report['equal'], report['differingBytes'], first['field'],\n"
        "          first['payloadOffset'], exact('image', 'imageBase64') == names[0],\n"
        "          exact('other', 'otherBase64') == names[1])\n";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_options input;
        if (!c.stdinData.empty()) {
            input.stdinData = c.stdinData;
        }
        const auto report = inspect(args, input);
        // The image's name is the last argument of each case that prints one. A comparison adds
        // the word after --compare as a second name, in the order in which the script reads them.
        // os.fsencode turns them back into bytes, so "a\xff" can be compared exactly.
        std::vector<std::string> python = {"-c", check, glimbrel_inspect_schema_path, c.args.back()};
        const auto compare = std::find(c.args.begin(), c.args.end(), "--compare");
        if (compare != c.args.end()) {
            python.push_back(*(compare + 1));
        }
        run_options to_python = host;
        to_python.stdinData = report.out;
        const auto validated = run_program(glimbrel_python_path, dir_, python, to_python);
        EXPECT_EQ(validated.err, "") << c.args.back();
        // The summary begins with the kind, which the script finds by trying the schema narrowed
        // to each kind and asking that exactly one fits. An error object that also passed as a
        // report would be caught there.
        EXPECT_EQ(validated.out, c.summary) << report.out;
        EXPECT_EQ(validated.exitStatus, 0u) << c.args.back();
    }
}

} // namespace
