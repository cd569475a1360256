// The output file on its own: replaced whole or left as it was, never a
// temporary file left behind, and in place where a rename would be wrong.
#include "io/output_file.h"

#include "shared/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the tests compare against non-empty
// content to prove that a file exists.
std::string content_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is destroyed at the end of the statement, so the content is flushed and
// closed before the caller goes on. An existing file is truncated first.
void put(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Sorted because directory iteration has no set order. Subdirectories are listed by name but not
// entered.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int process_id()
{
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Gives each test a new directory of its own, so that a full listing of names can show whether a
// temporary file stayed behind. The target is only a path at first; a test that needs an earlier
// file puts it there.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("glimbrel-output-" + std::to_string(seed()));
        // Creation returns false for a directory that already exists, so a name collision fails
        // the test instead of mixing in another run's files.
        ASSERT_TRUE(fs::create_directory(dir_));
        target_ = (dir_ / "out.bin").string();
    }
    void TearDown() override
    {
        // The overload taking an error code keeps a failed cleanup from throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // True means only that the stream took all the bytes; they may still sit in its buffer until
    // the commit.
    bool write(output_file* file, const std::string& text)
    {
        return std::fwrite(text.data(), 1, text.size(), file->stream) == text.size();
    }

    fs::path dir_;
    std::string target_;
};

TEST_F(OutputFile, CommitReplacesTheEarlierFileWhole)
{
    put(target_, "earlier content, longer than the new one");
    output_file file;
    ASSERT_TRUE(output_file_open(&file, target_.c_str()));
    // A non-empty path tells that the bytes go to a temporary file and not straight into the
    // target.
    EXPECT_FALSE(file.temporaryPath.empty());
    ASSERT_TRUE(write(&file, "new"));
    EXPECT_EQ(content_of(target_), "earlier content, longer than the new one") << "untouched until the commit";
    EXPECT_TRUE(output_file_commit(&file));
    EXPECT_EQ(content_of(target_), "new");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFile, CommitCreatesAMissingFile)
{
    output_file file;
    ASSERT_TRUE(output_file_open(&file, target_.c_str()));
    EXPECT_TRUE(write(&file, "first"));
    EXPECT_TRUE(output_file_commit(&file));
    EXPECT_EQ(content_of(target_), "first");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFile, DiscardLeavesTheEarlierFileAndRemovesTheTemporary)
{
    put(target_, "earlier");
    output_file file;
    ASSERT_TRUE(output_file_open(&file, target_.c_str()));
    EXPECT_TRUE(write(&file, "abandoned"));
    output_file_discard(&file);
    EXPECT_EQ(content_of(target_), "earlier");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFile, ALeftoverTemporaryNameIsSteppedOverNotReused)
{
    // The name carries this process's own id, since a leftover with another id would not stand in
    // the way of the name tried here.
    const std::string leftover = "out.bin.tmp-" + std::to_string(process_id()) + "-0";
    put(dir_ / leftover, "from a killed run");
    output_file file;
    ASSERT_TRUE(output_file_open(&file, target_.c_str()));
    EXPECT_NE(fs::path(file.temporaryPath).filename().string(), leftover);
    EXPECT_TRUE(write(&file, "new"));
    EXPECT_TRUE(output_file_commit(&file));
    EXPECT_EQ(content_of(target_), "new");
    // The leftover is neither overwritten nor cleaned up.
    EXPECT_EQ(content_of(dir_ / leftover), "from a killed run");
}

TEST_F(OutputFile, ADirectoryCannotBeOpenedAndNothingIsCreated)
{
    fs::create_directory(target_);
    output_file file;
    EXPECT_FALSE(output_file_open(&file, target_.c_str()));
    EXPECT_TRUE(fs::is_directory(target_));
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(OutputFile, AFailedRenameIsReportedAndRemovesTheTemporary)
{
    // The open has to come while the name is still free: with the directory already in place it
    // would be refused, and the commit would never be reached.
    output_file file;
    ASSERT_TRUE(output_file_open(&file, target_.c_str()));
    EXPECT_TRUE(write(&file, "new"));
    // The destination turns into a non-empty directory before the commit,
    // which no rename may replace.
    fs::create_directory(target_);
    put(fs::path(target_) / "inside", "x");
    EXPECT_FALSE(output_file_commit(&file));
    EXPECT_TRUE(fs::is_directory(target_));
    // The one name left is the directory itself, so the temporary is gone.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.bin"});
}

#if !defined(_WIN32)
TEST_F(OutputFile, WhatIsWrittenInPlace)
{
    put(dir_ / "single", "x");
    put(dir_ / "linked", "x");
    // A second hard link makes the link count 2; a rename over one name would leave the other with
    // the old content.
    fs::create_hard_link(dir_ / "linked", dir_ / "second-name");
    // Nothing reads this pipe, so a check that opened it for writing in the usual blocking way
    // would hang here.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("linked", dir_ / "link-to-linked");
    struct in_place_case {
        std::string path;
        bool inPlace;
    };
    // The symbolic link counts as in place because of the doubly linked file it leads to, not
    // because it is a link; the next test has a link whose target gets a temporary.
    const in_place_case cases[] = {
        {(dir_ / "single").string(), false},
        {(dir_ / "missing").string(), false},
        {(dir_ / "linked").string(), true},
        {(dir_ / "fifo").string(), true},
        {"/dev/null", true},
        {(dir_ / "link-to-linked").string(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output_file_writes_in_place(c.path.c_str()), c.inPlace) << c.path;
    }
}

TEST_F(OutputFile, ALinkIsFollowedAndTheTemporaryGoesBesideItsTarget)
{
    fs::create_directory(dir_ / "elsewhere");
    put(dir_ / "elsewhere" / "real.bin", "earlier");
    // The link text is relative, so it must be resolved against the link's own directory and not
    // the working directory.
    fs::create_symlink("elsewhere/real.bin", target_);
    output_file file;
    ASSERT_TRUE(output_file_open(&file, target_.c_str()));
    EXPECT_EQ(fs::path(file.temporaryPath).parent_path(), dir_ / "elsewhere");
    EXPECT_TRUE(write(&file, "new"));
    EXPECT_TRUE(output_file_commit(&file));
    // A rename onto the link's own path would have replaced the link with a regular file.
    EXPECT_TRUE(fs::is_symlink(target_));
    EXPECT_EQ(content_of(dir_ / "elsewhere" / "real.bin"), "new");
    EXPECT_EQ(names_in(dir_ / "elsewhere"), std::vector<std::string>{"real.bin"});
}

TEST_F(OutputFile, AFailedWriteInPlaceIsReportedAtTheCommit)
{
    output_file file;
    // This device opens normally but fails each write as if the disk were full.
    ASSERT_TRUE(output_file_open(&file, "/dev/full"));
    EXPECT_TRUE(file.temporaryPath.empty());
    // The result is ignored on purpose: 100000 bytes exceed a usual stream buffer, so the error
    // may already strike here, and the commit must report it even then.
    write(&file, std::string(100000, 'x'));
    EXPECT_FALSE(output_file_commit(&file));
}

TEST_F(OutputFile, LinkLoopsAndMissingDirectoriesCannotBeOpened)
{
    // A symbolic link may name something that does not exist yet, which lets the two be made one
    // after the other.
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    output_file file;
    EXPECT_FALSE(output_file_open(&file, (dir_ / "loop-a").string().c_str()));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(output_file_open(&file, (dir_ / "no-such-dir" / "out.bin").string().c_str()));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"loop-a", "loop-b"}));
}
#endif

} // namespace
