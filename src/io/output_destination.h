// Where an output's bytes go and how they get there: the plan that follows
// symbolic links as a plain open would and decides between replacing the
// destination by a rename and writing in place; and, for a replacement, the
// temporary file beside the destination (its name, and its permission bits
// and owner taken from the earlier file) and the rename that puts it there.
// Whatever a plain "open for writing, create or truncate" of a name would
// do or refuse is decided here.
//
// Private to src/io: the output file (output_file.cpp) is its one user. The
// plan is made in output_destination.cpp from each platform's facts, which
// output_destination_posix.cpp and output_destination_windows.cpp provide.
#pragma once

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
using output_destination_status = struct _stat64;
#else
using output_destination_status = struct stat;
#endif

// How `path` is to be written. Either the bytes replace `destination` by a
// rename, or they are written in place into `path` itself, opened as a plain
// open would open it (through every link, /proc's too). Standard output that
// is no regular file is written through its own descriptor instead: it has
// no name a later open could rely on (/dev/stdout then names whatever
// descriptor 1 has become, and a socket cannot be opened by name at all).
struct output_destination_plan {
    std::string destination;
    bool exists;
    bool inPlace;
    bool standardOutput;              // `path` names the file standard output is, by whatever name
    output_destination_status status; // of what `path` names, when it exists
};

// Makes the plan for `path`. Returns false, with errno set, where a plain
// open for writing would fail before writing anything (a directory, a link
// loop, a search permission refused on the way).
bool output_destination_make_plan(const char* path, output_destination_plan* plan);

// Whether a plain open of the existing `path` for writing would succeed,
// which a replacement must not get around: a read-only file is not replaced
// either.
bool output_destination_may_write(const char* path);

// The name of every temporary file for `destination`, the attempt number to
// be appended: the destination's name plus ".tmp-PID-".
std::string output_destination_temporary_prefix(const std::string& destination);

// Creates the temporary file `path` for the plan, only if nobody holds that
// name, and opens a stream on it. Returns null with errno set (EEXIST when
// the name is taken), and then leaves no file behind.
std::FILE* output_destination_create_temporary(const char* path, const output_destination_plan* plan);

// Renames the closed temporary file `from` over the destination `to`.
bool output_destination_replace(const char* from, const char* to);

// A stream on a duplicate of descriptor 1, which stays on the file standard
// output is when descriptor 1 itself is later pointed elsewhere. Null with
// errno set on failure.
std::FILE* output_destination_open_standard_output();

// What the file system says about a name, for the plan (each platform's
// part, like the creating and the renaming above).
int output_destination_status_of(const char* path, output_destination_status* status);
bool output_destination_is_directory(const output_destination_status* status);
bool output_destination_is_regular(const output_destination_status* status);
// Whether the existing file with `status` is the one standard output is
// (never on Windows, which has no name for it).
bool output_destination_is_standard_output(const output_destination_status* status);

// The name that a plain open of `path` ends up at, which a replacement is
// renamed onto: each symbolic link replaced by its target until a name that
// is no link, existing or not. `*ok` is false, with errno set, when a link
// cannot or may not be followed.
std::string output_destination_resolve_links(const char* path, bool* ok);

// Whether the existing regular file with `status` can be replaced by a
// rename onto `resolved`: not when it is a mount point, such as a file bind
// mounted into a container, onto which a rename fails with EBUSY.
bool output_destination_is_replaceable(const output_destination_status* status, const std::string& resolved);

// The process id, which makes the temporary names of concurrent runs differ.
int output_destination_process_id();
