#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <filesystem>
#include <io.h>
#include <process.h>
#include <system_error>
#else
#include <unistd.h>
#endif

namespace {

// A temporary name is taken only if nobody holds it: a leftover of a killed
// run with the same process id is stepped over, not reused.
constexpr int s_temporaryNameAttempts = 100;

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int s_maxLinkHops = 40;

#if defined(_WIN32)
constexpr int s_cleanupSignals[] = {SIGINT, SIGTERM};
#else
constexpr int s_cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// The temporary file a signal must remove. One at a time per process is all
// the tools need; the pointer is set and cleared with the signals blocked.
char* volatile s_pendingTemporary = nullptr;
bool s_handlersInstalled = false;

extern "C" void output_file_on_signal(int signal_number)
{
    char* pending = s_pendingTemporary;
    if (pending != nullptr) {
#if defined(_WIN32)
        _unlink(pending);
#else
        unlink(pending);
#endif
    }
    // Die of the same signal, so the caller sees the usual status. The signal
    // stays blocked until the handler returns, and is delivered then.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#if defined(_WIN32)
struct signal_block {
    int unused;
};
void block_cleanup_signals(signal_block*) {}
void unblock_cleanup_signals(const signal_block*) {}

void install_cleanup_handlers()
{
    for (int signal_number : s_cleanupSignals) {
        std::signal(signal_number, output_file_on_signal);
    }
}
#else
struct signal_block {
    sigset_t previous;
};

void block_cleanup_signals(signal_block* block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : s_cleanupSignals) {
        sigaddset(&set, signal_number);
    }
    sigprocmask(SIG_BLOCK, &set, &block->previous);
}

void unblock_cleanup_signals(const signal_block* block)
{
    sigprocmask(SIG_SETMASK, &block->previous, nullptr);
}

void install_cleanup_handlers()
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

// Called with the cleanup signals blocked.
void set_pending_temporary(const std::string& path)
{
    if (!s_handlersInstalled) {
        install_cleanup_handlers();
        s_handlersInstalled = true;
    }
    char* copy = static_cast<char*>(std::malloc(path.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, path.c_str(), path.size() + 1);
    }
    s_pendingTemporary = copy;
}

// Called with the cleanup signals blocked.
void clear_pending_temporary()
{
    char* pending = s_pendingTemporary;
    s_pendingTemporary = nullptr;
    std::free(pending);
}

int remove_file(const char* path)
{
#if defined(_WIN32)
    return _unlink(path);
#else
    return unlink(path);
#endif
}

#if defined(_WIN32)
using file_status = struct _stat64;
int status_of(const char* path, file_status* status)
{
    return _stat64(path, status);
}
bool is_directory(const file_status& status)
{
    return (status.st_mode & _S_IFMT) == _S_IFDIR;
}
bool is_regular(const file_status& status)
{
    return (status.st_mode & _S_IFMT) == _S_IFREG;
}
bool may_write(const char* path)
{
    return _access(path, 2) == 0;
}
int current_process_id()
{
    return _getpid();
}
int create_exclusive(const char* path, const file_status*)
{
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
std::FILE* stream_on(int fd)
{
    return _fdopen(fd, "wb");
}
void close_descriptor(int fd)
{
    _close(fd);
}
bool replace_file(const std::string& from, const std::string& to)
{
    // MoveFileEx with MOVEFILE_REPLACE_EXISTING underneath: std::rename
    // would refuse an existing destination on Windows.
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}
std::string resolve_links(const char* path, bool* ok)
{
    *ok = true;
    return path;
}
// A directory's read-only attribute does not stop files being created in it.
bool may_create_beside(const std::string&)
{
    return true;
}
#else
using file_status = struct stat;
int status_of(const char* path, file_status* status)
{
    return stat(path, status);
}
bool is_directory(const file_status& status)
{
    return S_ISDIR(status.st_mode);
}
bool is_regular(const file_status& status)
{
    return S_ISREG(status.st_mode);
}
bool may_write(const char* path)
{
    // The effective ids, as the open itself would check them.
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}
int current_process_id()
{
    return static_cast<int>(getpid());
}
// A replacement starts private (0600) and takes the earlier file's bits before
// any byte is written; a new file gets 0666 less the umask, as open gives it.
int create_exclusive(const char* path, const file_status* replaced)
{
    const mode_t mode = replaced != nullptr ? S_IRUSR | S_IWUSR : 0666;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 && replaced != nullptr) {
        // Owner and group as before where this user may set them (root
        // replacing a user's image).
        if ((replaced->st_uid != geteuid() || replaced->st_gid != getegid()) &&
            fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
            // Not permitted: the file is this user's, like one created anew.
        }
        fchmod(fd, replaced->st_mode & 0777);
    }
    return fd;
}
std::FILE* stream_on(int fd)
{
    return fdopen(fd, "wb");
}
void close_descriptor(int fd)
{
    close(fd);
}
bool replace_file(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a temporary file can be created beside `path` (an immutable
// directory refuses even root).
bool may_create_beside(const std::string& path)
{
    return faccessat(AT_FDCWD, directory_of(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The name a plain open of `path` would end up writing: each symbolic link
// replaced by its target (relative targets are relative to the link's
// directory) until a name that is no link, existing or not.
std::string resolve_links(const char* path, bool* ok)
{
    std::string current = path;
    for (int hop = 0; hop < s_maxLinkHops; ++hop) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *ok = true;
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
        if (length < 0) {
            *ok = false;
            return current;
        }
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : directory_of(current) + "/" + target;
    }
    errno = ELOOP;
    *ok = false;
    return current;
}
#endif

// How `path` is to be written: where the bytes end up, whether that name
// exists (with its status), and whether it is written in place.
struct output_plan {
    std::string destination;
    bool exists;
    bool inPlace;
    file_status status;
};

bool plan_output(const char* path, output_plan* plan)
{
    bool resolved = false;
    plan->destination = resolve_links(path, &resolved);
    if (!resolved) {
        return false;
    }
    plan->exists = status_of(plan->destination.c_str(), &plan->status) == 0;
    if (!plan->exists) {
        // Only a missing name is created; anything else (a search permission
        // refused on the way, say) fails as the plain open would.
        return errno == ENOENT;
    }
    if (is_directory(plan->status)) {
        errno = EISDIR;
        return false;
    }
    // A file in a directory that takes no new file is truncated in place, as
    // a plain open would.
    plan->inPlace = !is_regular(plan->status) || plan->status.st_nlink > 1 || !may_create_beside(plan->destination);
    return true;
}

std::FILE* open_in_place(const std::string& destination)
{
    return std::fopen(destination.c_str(), "wb");
}

} // namespace

bool output_file_writes_in_place(const char* path)
{
    output_plan plan{};
    return plan_output(path, &plan) && plan.inPlace;
}

bool output_file_open(output_file* file, const char* path)
{
    file->stream = nullptr;
    file->destinationPath.clear();
    file->temporaryPath.clear();

#if defined(SIGXFSZ)
    // Past a file size limit POSIX kills the writer by default, with no word
    // and a cut-off file; ignored, the write fails with EFBIG and is
    // reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    output_plan plan{};
    if (!plan_output(path, &plan)) {
        return false;
    }
    file->destinationPath = plan.destination;
    if (plan.inPlace) {
        file->stream = open_in_place(plan.destination);
        return file->stream != nullptr;
    }
    if (plan.exists && !may_write(plan.destination.c_str())) {
        errno = EACCES;
        return false;
    }

    int fd = -1;
    int create_error = 0;
    const std::string prefix = plan.destination + ".tmp-" + std::to_string(current_process_id()) + "-";
    for (int attempt = 0; attempt < s_temporaryNameAttempts && fd < 0; ++attempt) {
        file->temporaryPath = prefix + std::to_string(attempt);
        signal_block block;
        block_cleanup_signals(&block);
        fd = create_exclusive(file->temporaryPath.c_str(), plan.exists ? &plan.status : nullptr);
        create_error = errno;
        if (fd >= 0) {
            set_pending_temporary(file->temporaryPath);
        }
        unblock_cleanup_signals(&block);
        if (fd < 0 && create_error != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        file->temporaryPath.clear();
        errno = create_error;
        return false;
    }
    file->stream = stream_on(fd);
    if (file->stream == nullptr) {
        const int error = errno;
        close_descriptor(fd);
        output_file_discard(file);
        errno = error;
        return false;
    }
    return true;
}

bool output_file_commit(output_file* file)
{
    bool ok = std::ferror(file->stream) == 0;
    ok = std::fclose(file->stream) == 0 && ok;
    file->stream = nullptr;
    if (file->temporaryPath.empty()) {
        return ok;
    }
    signal_block block;
    block_cleanup_signals(&block);
    if (ok) {
        ok = replace_file(file->temporaryPath, file->destinationPath);
    }
    if (!ok) {
        remove_file(file->temporaryPath.c_str());
    }
    clear_pending_temporary();
    unblock_cleanup_signals(&block);
    file->temporaryPath.clear();
    return ok;
}

void output_file_discard(output_file* file)
{
    if (file->stream != nullptr) {
        std::fclose(file->stream);
        file->stream = nullptr;
    }
    if (file->temporaryPath.empty()) {
        return;
    }
    signal_block block;
    block_cleanup_signals(&block);
    remove_file(file->temporaryPath.c_str());
    clear_pending_temporary();
    unblock_cleanup_signals(&block);
    file->temporaryPath.clear();
}
