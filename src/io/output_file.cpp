#include "io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <filesystem>
#include <io.h>
#include <process.h>
#include <system_error>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// A temporary name is taken only if nobody holds it: a leftover of a killed
// run with the same process id is stepped over, not reused.
constexpr int s_temporaryNameAttempts = 100;

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int s_maxLinkHops = 40;

// The temporary name is the destination's name plus ".tmp-PID-N"; a longer
// destination name is cut to this many bytes first, so that the temporary
// name stays within the 255 bytes a file name may have.
constexpr std::size_t s_maxTemporaryStem = 200;

#if defined(_WIN32)
constexpr int s_cleanupSignals[] = {SIGINT, SIGTERM};
#else
constexpr int s_cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// What a signal must clean up: at most one output is open at a time in these
// tools. A temporary file is removed; a regular file written in place is
// emptied, so that no cut-off image with a valid-looking header is left under
// its name. Set and cleared with the cleanup signals blocked; the path buffer
// is static because the handler may not allocate. Paths longer than it
// cannot be opened anyway (PATH_MAX).
enum : int { s_pendingNothing = 0, s_pendingTemporary = 1, s_pendingEmptying = 2 };
constexpr std::size_t s_pendingPathCapacity = 4096;
char s_pendingPath[s_pendingPathCapacity];
volatile std::sig_atomic_t s_pendingKind = s_pendingNothing;
volatile std::sig_atomic_t s_pendingDescriptor = -1;
bool s_handlersInstalled = false;

int output_file_remove(const char* path)
{
#if defined(_WIN32)
    return _unlink(path);
#else
    return unlink(path);
#endif
}

int output_file_empty_descriptor(int fd)
{
#if defined(_WIN32)
    return _chsize(fd, 0);
#else
    return ftruncate(fd, 0);
#endif
}

extern "C" void output_file_on_signal(int signal_number)
{
    if (s_pendingKind == s_pendingTemporary) {
        output_file_remove(s_pendingPath);
    } else if (s_pendingKind == s_pendingEmptying) {
        output_file_empty_descriptor(static_cast<int>(s_pendingDescriptor));
    }
    // Die of the same signal, so the caller sees the usual status. The signal
    // stays blocked until the handler returns, and is delivered then.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#if defined(_WIN32)
// The C runtime runs a SIGINT handler on a thread of its own and offers no
// way to hold it off; the window it can hit is a few instructions wide.
struct output_file_signal_block {
    int unused;
};
void output_file_block_cleanup_signals(output_file_signal_block*) {}
void output_file_unblock_cleanup_signals(const output_file_signal_block*) {}

void output_file_install_cleanup_handlers()
{
    for (int signal_number : s_cleanupSignals) {
        std::signal(signal_number, output_file_on_signal);
    }
}
#else
struct output_file_signal_block {
    sigset_t previous;
};

void output_file_block_cleanup_signals(output_file_signal_block* block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : s_cleanupSignals) {
        sigaddset(&set, signal_number);
    }
    sigprocmask(SIG_BLOCK, &set, &block->previous);
}

void output_file_unblock_cleanup_signals(const output_file_signal_block* block)
{
    sigprocmask(SIG_SETMASK, &block->previous, nullptr);
}

void output_file_install_cleanup_handlers()
{
    struct sigaction action {};
    action.sa_handler = output_file_on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : s_cleanupSignals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (int signal_number : s_cleanupSignals) {
        struct sigaction previous {};
        // A signal the caller set to be ignored (nohup, a background job)
        // stays ignored: the run is not meant to end on it.
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}
#endif

// Each called with the cleanup signals blocked.
void output_file_install_cleanup_once()
{
    if (!s_handlersInstalled) {
        output_file_install_cleanup_handlers();
        s_handlersInstalled = true;
    }
}

void output_file_set_pending_temporary(const std::string& path)
{
    output_file_install_cleanup_once();
    std::memcpy(s_pendingPath, path.c_str(), path.size() + 1);
    s_pendingKind = s_pendingTemporary;
}

void output_file_set_pending_emptying(int fd)
{
    output_file_install_cleanup_once();
    s_pendingDescriptor = fd;
    s_pendingKind = s_pendingEmptying;
}

void output_file_clear_pending()
{
    s_pendingKind = s_pendingNothing;
    s_pendingDescriptor = -1;
}

#if defined(_WIN32)
using output_file_status = struct _stat64;
int output_file_status_of(const char* path, output_file_status* status)
{
    return _stat64(path, status);
}
bool output_file_is_directory(const output_file_status& status)
{
    return (status.st_mode & _S_IFMT) == _S_IFDIR;
}
bool output_file_is_regular(const output_file_status& status)
{
    return (status.st_mode & _S_IFMT) == _S_IFREG;
}
int output_file_process_id()
{
    return _getpid();
}
// Links are not followed on Windows; the name is replaced as it stands.
std::string output_file_resolve_links(const char* path, bool* ok)
{
    *ok = true;
    return path;
}
bool output_file_is_replaceable(const output_file_status&, const std::string&)
{
    return true;
}
// Opening a read-only file for writing fails, so replacing it must fail too.
bool output_file_may_write(const char* path)
{
    return _access(path, 2) == 0;
}
// Shared for deletion, so that the signal handler can remove the file while
// it is still open; Windows then removes it when the process ends.
int output_file_create_exclusive(const char* path, const output_file_status*)
{
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    }
    return fd;
}
std::FILE* output_file_stream_on(int fd)
{
    return _fdopen(fd, "wb");
}
void output_file_close_descriptor(int fd)
{
    _close(fd);
}
int output_file_descriptor_of(std::FILE* stream)
{
    return _fileno(stream);
}
bool output_file_replace(const std::string& from, const std::string& to)
{
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING underneath: std::rename
    // would refuse an existing destination on Windows.
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}
#else
using output_file_status = struct stat;
int output_file_status_of(const char* path, output_file_status* status)
{
    return stat(path, status);
}
bool output_file_is_directory(const output_file_status& status)
{
    return S_ISDIR(status.st_mode);
}
bool output_file_is_regular(const output_file_status& status)
{
    return S_ISREG(status.st_mode);
}
int output_file_process_id()
{
    return static_cast<int>(getpid());
}

std::string output_file_directory_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's rule for links in sticky world-writable directories such as
// /tmp (fs.protected_symlinks): such a link is followed only by its owner or
// when it belongs to the directory's owner. Kept whatever the setting, so
// that nobody can plant a link there that sends a root run's image
// elsewhere.
bool output_file_may_follow(const std::string& link, const struct stat& link_status)
{
    struct stat directory;
    if (stat(output_file_directory_of(link).c_str(), &directory) != 0) {
        return true;
    }
    const bool shared_sticky = (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared_sticky || link_status.st_uid == directory.st_uid || link_status.st_uid == geteuid();
}

// The name that a plain open of `path` ends up at, which a replacement is
// renamed onto: each symbolic link replaced by its target (relative targets
// are relative to the link's directory) until a name that is no link,
// existing or not.
std::string output_file_resolve_links(const char* path, bool* ok)
{
    *ok = false;
    std::string current = path;
    for (int hop = 0; hop < s_maxLinkHops; ++hop) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *ok = true;
            return current;
        }
        if (!output_file_may_follow(current, status)) {
            errno = EACCES;
            return current;
        }
        std::string target(4096, '\0');
        ssize_t length = 0;
        for (;;) {
            length = readlink(current.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) < target.size()) {
                break;
            }
            target.resize(target.size() * 2);
        }
        if (length <= 0) {
            return current;
        }
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : output_file_directory_of(current) + "/" + target;
    }
    errno = ELOOP;
    return current;
}

// Whether the existing regular file `path` can be replaced by a rename onto
// `resolved`: the name must really be that file (a /proc/self/fd link read as
// text is not), the directory must take a new file, and in a sticky
// directory only the file's or the directory's owner (or root) may rename
// over it, though anyone allowed may write it.
bool output_file_is_replaceable(const output_file_status& status, const std::string& resolved)
{
    struct stat at_resolved;
    if (stat(resolved.c_str(), &at_resolved) != 0 || at_resolved.st_dev != status.st_dev ||
        at_resolved.st_ino != status.st_ino) {
        return false;
    }
    const std::string directory = output_file_directory_of(resolved);
    struct stat directory_status;
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
        stat(directory.c_str(), &directory_status) != 0) {
        return false;
    }
    const uid_t user = geteuid();
    return (directory_status.st_mode & S_ISVTX) == 0 || user == 0 || status.st_uid == user ||
           directory_status.st_uid == user;
}

// Opening for writing with the plain open's flags, but nothing truncated, is
// the one exact check of what that open would allow: permissions, ACLs, a
// read-only file system, a running executable, fs.protected_regular.
bool output_file_may_write(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// A replacement starts private (0600) and takes the earlier file's bits, and
// its owner and group where this user may set them, before any byte is
// written; a new file gets 0666 less the umask, as open gives it.
int output_file_create_exclusive(const char* path, const output_file_status* replaced)
{
    const mode_t mode = replaced != nullptr ? S_IRUSR | S_IWUSR : 0666;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 && replaced != nullptr) {
        // Root may keep the owner; a member of the file's group may keep the
        // group, which a shared group-writable directory depends on.
        if ((replaced->st_uid != geteuid() || replaced->st_gid != getegid()) &&
            fchown(fd, replaced->st_uid, replaced->st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), replaced->st_gid) != 0) {
            // Neither: the file is this user's, like one created anew.
        }
        fchmod(fd, replaced->st_mode & 0777);
    }
    return fd;
}
std::FILE* output_file_stream_on(int fd)
{
    return fdopen(fd, "wb");
}
void output_file_close_descriptor(int fd)
{
    close(fd);
}
int output_file_descriptor_of(std::FILE* stream)
{
    return fileno(stream);
}
bool output_file_replace(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}
#endif

// How `path` is to be written. Either the bytes replace `destination` by a
// rename, or they are written in place into `path` itself, opened as a plain
// open would open it (through every link, /proc's too).
struct output_file_plan {
    std::string destination;
    bool exists;
    bool inPlace;
    output_file_status status; // of what `path` names, when it exists
};

bool output_file_make_plan(const char* path, output_file_plan* plan)
{
    plan->inPlace = false;
    plan->exists = output_file_status_of(path, &plan->status) == 0;
    bool resolved = false;
    if (!plan->exists) {
        // Only a missing name is created (at the end of any dangling link);
        // anything else, such as a search permission refused on the way,
        // fails as the plain open would.
        if (errno != ENOENT) {
            return false;
        }
        plan->destination = output_file_resolve_links(path, &resolved);
        return resolved;
    }
    if (output_file_is_directory(plan->status)) {
        errno = EISDIR;
        return false;
    }
    if (output_file_is_regular(plan->status) && plan->status.st_nlink == 1) {
        plan->destination = output_file_resolve_links(path, &resolved);
        if (resolved && output_file_is_replaceable(plan->status, plan->destination)) {
            return true;
        }
    }
    // A device, a FIFO, a file with several names (or none left), and a file
    // that cannot be replaced beside itself are written in place.
    plan->inPlace = true;
    plan->destination = path;
    return true;
}

void output_file_clear_record(output_file* file)
{
    file->stream = nullptr;
    file->destinationPath.clear();
    file->temporaryPath.clear();
    file->emptiedOnFailure = false;
}

bool output_file_open_in_place(output_file* file, const output_file_plan& plan)
{
    file->stream = std::fopen(plan.destination.c_str(), "wb");
    if (file->stream == nullptr) {
        return false;
    }
    if (output_file_is_regular(plan.status)) {
        output_file_signal_block block;
        output_file_block_cleanup_signals(&block);
        file->emptiedOnFailure = true;
        output_file_set_pending_emptying(output_file_descriptor_of(file->stream));
        output_file_unblock_cleanup_signals(&block);
    }
    return true;
}

std::string output_file_temporary_prefix(const std::string& destination)
{
    const std::size_t slash = destination.find_last_of("/\\");
    const std::size_t stem_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t stem_length = std::min(destination.size() - stem_start, s_maxTemporaryStem);
    return destination.substr(0, stem_start + stem_length) + ".tmp-" + std::to_string(output_file_process_id()) + "-";
}

bool output_file_open_temporary(output_file* file, const output_file_plan& plan)
{
    int fd = -1;
    int create_error = 0;
    const std::string prefix = output_file_temporary_prefix(plan.destination);
    // Room for the attempt number (at most two digits) and the terminator.
    if (prefix.size() + 4 > s_pendingPathCapacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int attempt = 0; attempt < s_temporaryNameAttempts && fd < 0; ++attempt) {
        file->temporaryPath = prefix + std::to_string(attempt);
        output_file_signal_block block;
        output_file_block_cleanup_signals(&block);
        fd = output_file_create_exclusive(file->temporaryPath.c_str(), plan.exists ? &plan.status : nullptr);
        create_error = errno;
        if (fd >= 0) {
            output_file_set_pending_temporary(file->temporaryPath);
        }
        output_file_unblock_cleanup_signals(&block);
        if (fd < 0 && create_error != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        file->temporaryPath.clear();
        errno = create_error;
        return false;
    }
    file->stream = output_file_stream_on(fd);
    if (file->stream == nullptr) {
        const int error = errno;
        output_file_close_descriptor(fd);
        output_file_discard(file);
        errno = error;
        return false;
    }
    return true;
}

// Ends the stream; for a file written in place, clears what a signal would
// have cleaned up, first emptying the file when `failed`.
bool output_file_close_stream(output_file* file, bool failed)
{
    if (file->temporaryPath.empty()) {
        output_file_signal_block block;
        output_file_block_cleanup_signals(&block);
        if (failed && file->emptiedOnFailure) {
            output_file_empty_descriptor(output_file_descriptor_of(file->stream));
        }
        output_file_clear_pending();
        output_file_unblock_cleanup_signals(&block);
    }
    const bool closed = std::fclose(file->stream) == 0;
    file->stream = nullptr;
    return closed;
}

// Renames the closed temporary file over the destination when `keep`, and
// removes it otherwise or when the rename fails; returns whether it was kept.
bool output_file_finish_temporary(output_file* file, bool keep)
{
    output_file_signal_block block;
    output_file_block_cleanup_signals(&block);
    const bool kept = keep && output_file_replace(file->temporaryPath, file->destinationPath);
    if (!kept) {
        output_file_remove(file->temporaryPath.c_str());
    }
    output_file_clear_pending();
    output_file_unblock_cleanup_signals(&block);
    file->temporaryPath.clear();
    return kept;
}

} // namespace

bool output_file_writes_in_place(const char* path)
{
    output_file_plan plan{};
    return output_file_make_plan(path, &plan) && plan.inPlace;
}

bool output_file_open(output_file* file, const char* path)
{
    output_file_clear_record(file);
#if defined(SIGXFSZ)
    // Past a file size limit POSIX kills the writer by default, with no word
    // and a cut-off file; ignored, the write fails with EFBIG and is
    // reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    output_file_plan plan{};
    if (!output_file_make_plan(path, &plan)) {
        return false;
    }
    file->destinationPath = plan.destination;
    if (plan.inPlace) {
        return output_file_open_in_place(file, plan);
    }
    if (plan.exists && !output_file_may_write(path)) {
        return false;
    }
    return output_file_open_temporary(file, plan);
}

bool output_file_commit(output_file* file)
{
    // Flushed first, so that every failure to write is known while a file
    // written in place can still be emptied.
    const bool written = std::fflush(file->stream) == 0 && std::ferror(file->stream) == 0;
    bool ok = output_file_close_stream(file, !written) && written;
    if (file->temporaryPath.empty()) {
        return ok;
    }
    return output_file_finish_temporary(file, ok);
}

void output_file_discard(output_file* file)
{
    if (file->stream != nullptr) {
        output_file_close_stream(file, false);
    }
    if (!file->temporaryPath.empty()) {
        output_file_finish_temporary(file, false);
    }
}
