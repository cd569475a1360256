// The destination on POSIX hosts: links followed as the kernel follows them,
// with its rule for sticky shared directories, mount points and standard
// output told apart, and a replacement that keeps the earlier file's
// permission bits and, where this user may, its owner.
#include "io/output_destination.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int s_maxLinkHops = 40;

std::string output_destination_directory_of(const std::string& path)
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
bool output_destination_may_follow(const std::string& link, const struct stat& link_status)
{
    struct stat directory;
    if (stat(output_destination_directory_of(link).c_str(), &directory) != 0) {
        return true;
    }
    const bool shared_sticky = (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared_sticky || link_status.st_uid == directory.st_uid || link_status.st_uid == geteuid();
}

// A file bind mounted onto the name: its directory is on another file
// system, or (a bind from the same one) the kernel says it is the root of a
// mount, as Linux 5.8 and later can.
bool output_destination_is_mount_point(const std::string& resolved, const struct stat& status)
{
    struct stat directory;
    if (stat(output_destination_directory_of(resolved).c_str(), &directory) == 0 && directory.st_dev != status.st_dev) {
        return true;
    }
#if defined(STATX_ATTR_MOUNT_ROOT)
    struct statx extended;
    if (statx(AT_FDCWD, resolved.c_str(), 0, STATX_INO, &extended) == 0 &&
        (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
#endif
    return false;
}

// A replacement starts private (0600) and takes the earlier file's bits, and
// its owner and group where this user may set them, before any byte is
// written; a new file gets 0666 less the umask, as open gives it.
int output_destination_create_exclusive(const char* path, const output_destination_status* replaced)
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

} // namespace

int output_destination_status_of(const char* path, output_destination_status* status)
{
    return stat(path, status);
}

bool output_destination_is_directory(const output_destination_status* status)
{
    return S_ISDIR(status->st_mode);
}

bool output_destination_is_regular(const output_destination_status* status)
{
    return S_ISREG(status->st_mode);
}

// The same inode on the same device: /dev/stdout and /proc/self/fd/1 lead to
// it, a pipe's included, and so does a plain name of the file a shell
// redirected standard output to.
bool output_destination_is_standard_output(const output_destination_status* status)
{
    struct stat output;
    return fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == status->st_dev && output.st_ino == status->st_ino;
}

int output_destination_process_id()
{
    return static_cast<int>(getpid());
}

// Relative link targets are relative to the link's directory.
std::string output_destination_resolve_links(const char* path, bool* ok)
{
    *ok = false;
    std::string current = path;
    for (int hop = 0; hop < s_maxLinkHops; ++hop) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *ok = true;
            return current;
        }
        if (!output_destination_may_follow(current, status)) {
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
        current = target.front() == '/' ? target : output_destination_directory_of(current) + "/" + target;
    }
    errno = ELOOP;
    return current;
}

// The name must really be that file (a /proc/self/fd link read as text is
// not) and no mount point, the directory must take a new file, and in a
// sticky directory only the file's or the directory's owner (or root) may
// rename over it, though anyone allowed may write it.
bool output_destination_is_replaceable(const output_destination_status* status, const std::string& resolved)
{
    struct stat at_resolved;
    if (stat(resolved.c_str(), &at_resolved) != 0 || at_resolved.st_dev != status->st_dev ||
        at_resolved.st_ino != status->st_ino) {
        return false;
    }
    if (output_destination_is_mount_point(resolved, at_resolved)) {
        return false;
    }
    const std::string directory = output_destination_directory_of(resolved);
    struct stat directory_status;
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
        stat(directory.c_str(), &directory_status) != 0) {
        return false;
    }
    const uid_t user = geteuid();
    return (directory_status.st_mode & S_ISVTX) == 0 || user == 0 || status->st_uid == user ||
           directory_status.st_uid == user;
}

// Opening for writing with the plain open's flags, but nothing truncated, is
// the one exact check of what that open would allow: permissions, ACLs, a
// read-only file system, a running executable, fs.protected_regular.
bool output_destination_may_write(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

std::FILE* output_destination_create_temporary(const char* path, const output_destination_plan* plan)
{
    const int fd = output_destination_create_exclusive(path, plan->exists ? &plan->status : nullptr);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        unlink(path);
        errno = error;
    }
    return stream;
}

bool output_destination_replace(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

std::FILE* output_destination_open_standard_output()
{
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}
