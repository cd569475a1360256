// An output file that is committed whole or discarded. The bytes go into a new
// temporary file beside the destination, which is renamed over the
// destination only once every write and the close have succeeded: a reader,
// a flasher or a build sees the earlier file or the new one, never part of
// one, and a failure or an interrupt leaves the earlier file as it was.
//
// Everything a plain "open for writing, create or truncate" does that callers
// may rely on is kept: a symbolic link stays a link and its target gets the
// new bytes; a destination that a rename would wrongly replace (a device, a
// FIFO, a file with several hard links, a mount point such as a bind-mounted
// file, a file in a directory that takes no new file or lets this user write
// but not rename it) is written in place; a file keeps its permission bits,
// and its group and owner where this user may set them; and where that plain open would have failed (a directory, a
// file or directory the caller may not write), opening fails too. A regular file written in place cannot keep its
// earlier bytes, but a failed or interrupted write empties it rather than leave it cut off behind a valid-looking
// header.
//
// A destination that is the file standard output is, by any name
// (/dev/stdout, /proc/self/fd/1, a link to either, the name of the file a
// shell redirected it to), gets the bytes in that file; the caller is told
// so, and must then keep its own output out of standard output.
//
// The signal handling goes with the output: every signal whose default
// action ends the process (output_signals.h) removes the temporary file (or
// empties the file written in place) before the process dies of the signal.
// SIGKILL cannot be caught and may leave the temporary file behind, under
// its own name only, or a file written in place cut off. The destination
// plan and the signal cleanup are modules of their own beside this one
// (output_destination.h, output_signals.h), private to src/io.
#pragma once

#include <cstdio>
#include <string>

struct output_file {
    std::FILE* stream; // where the caller writes
    std::string
        destinationPath;       // the name a replacement is renamed onto (links followed), or the path written in place
    std::string temporaryPath; // empty when writing in place
    bool emptiedOnFailure;     // a regular file written in place: a failed or interrupted write empties it
    bool standardOutput;       // the destination is the file standard output is, so nothing else may go there
    bool signalCleanup;        // opened with output_file_open: the cleanup signals guard it
};

// True when `path` would be written in place rather than replaced: it names
// something other than a regular file (a device, a FIFO), a regular file
// with more than one hard link, or an existing file in a directory where no
// temporary file can be created. A name that does not exist yet is replaced.
bool output_file_writes_in_place(const char* path);

// True when `path` names the file standard output is, whatever the name:
// a caller with a way of its own to write standard output uses that.
bool output_file_is_standard_output(const char* path);

// Opens `path` for writing. Returns false, with errno set and nothing
// created, where a plain open for writing would have failed. Either way
// `standardOutput` says whether `path` is standard output.
bool output_file_open(output_file* file, const char* path);

// The same for a caller that is not a program of its own (the C library, in
// a host process whose signals are its host's): no handler is installed, no
// signal's disposition or mask is touched and no state is shared with other
// outputs, so that any number of threads may each write one at a time. A
// signal that kills the process mid-write may leave the temporary file
// behind (the destination is as it was), and past a file size limit the
// process gets SIGXFSZ as any writer does.
bool output_file_open_without_signals(output_file* file, const char* path);

// Closes the stream and puts the bytes under the destination's name. Returns
// false when any write, the close or the rename failed; a temporary file is
// then removed and the destination is as it was (a regular file written in
// place is emptied; a device or FIFO has what got through).
bool output_file_commit(output_file* file);

// Closes the stream and removes the temporary file; the destination stays as
// it was. Written in place, the stream is only closed.
void output_file_discard(output_file* file);
