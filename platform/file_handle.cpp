/*
 * Wraps one POSIX descriptor in a handle whose transfers repeat until the whole range is done, the
 * file ends or an errno comes back. Open settles the descriptor together with the flags that
 * describe it. Reads, writes and length changes test the descriptor first, then ask the
 * process-wide fault hook, and only then enter the kernel. A handle opened for direct I/O can
 * later drop to buffered I/O on the same descriptor. Two free functions work on paths alone and
 * share no state with the handle.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

// The release store that installs the hook pairs with the acquire load below, so a thread that
// sees the pointer also sees whatever was set up before it.
std::atomic<FileFaultHook> g_faultHook{nullptr};

int InjectedFault(FileFaultOp op, const std::string& path, int64_t offset, int64_t length) {
    FileFaultHook hook = g_faultHook.load(std::memory_order_acquire);
    return hook ? hook(op, path, offset, length) : 0;
}

int OpenFlags(FileOpenMode mode) {
    // Non-blocking only so that a FIFO put in a file's place cannot hang the
    // open; regular files ignore the flag.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (mode == FileOpenMode::Read) return flags | O_RDONLY;
    if (mode == FileOpenMode::ReadWriteExisting) return flags | O_RDWR;
    // O_CREAT without O_TRUNC keeps the contents of a file that is already there.
    return flags | O_RDWR | O_CREAT;
}

}  // namespace

CFileHandle::~CFileHandle() {
    Close();
}

int CFileHandle::Open(const std::string& path, FileOpenMode mode, bool direct) {
    Close();
    const int flags = OpenFlags(mode);
    int fd = -1;
    bool isDirect = false;
    if (direct) {
        const int fault = InjectedFault(FileFaultOp::OpenDirect, path, 0, 0);
        fd = fault > 0 ? -1 : ::open(path.c_str(), flags | O_DIRECT, 0666);
        // The injected errno goes where open would have left it, so the test below treats both
        // alike: EINVAL leads on to the buffered open, while EIO is returned at once.
        if (fault > 0) errno = fault;
        // File systems without direct I/O refuse the flag; use the page cache.
        if (fd >= 0) {
            isDirect = true;
        } else if (errno != EINVAL) {
            return errno;
        }
    }
    if (fd < 0) {
        fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) return errno;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    struct stat st;
    int error = 0;
    // The type is read from the open descriptor, not from the path, so a rename in between cannot
    // change the answer. It is needed because a read-only open also succeeds on a directory or a
    // FIFO.
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        return error;
    }
    // The members are set only after every check has passed; a failed Open leaves the handle
    // closed.
    m_fd = fd;
    m_writable = mode != FileOpenMode::Read;
    m_direct = isDirect;
    m_path = path;
    return 0;
}

int CFileHandle::Close() {
    if (m_fd < 0) return 0;
    const int result = ::close(m_fd) == 0 ? 0 : errno;
    // Forgotten whatever close reported, so that a second Close or the destructor cannot close a
    // number the kernel has since given to another file.
    m_fd = -1;
    m_writable = false;
    m_direct = false;
    // EINTR leaves the descriptor closed on Linux; nothing to retry.
    return result == EINTR ? 0 : result;
}

// A short pread is continued where it stopped: with n = 4096 and 1000 bytes received, the next
// call asks for 3096 bytes at offset + 1000. The end of the file also returns 0, so the caller has
// to compare *done with n to notice it.
int CFileHandle::ReadAt(void* buffer, size_t n, int64_t offset, size_t* done) {
    *done = 0;
    if (m_fd < 0) return EBADF;
    if (int fault = InjectedFault(FileFaultOp::Read, m_path, offset, static_cast<int64_t>(n))) {
        // A negative value does not stop a read; it goes ahead as usual.
        if (fault > 0) return fault;
    }
    auto* p = static_cast<char*>(buffer);
    while (*done < n) {
        const ssize_t r = ::pread(m_fd, p + *done, n - *done, offset + static_cast<int64_t>(*done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) break;
        *done += static_cast<size_t>(r);
    }
    return 0;
}

int CFileHandle::ReadAtIfCached(void* buffer, size_t n, int64_t offset, size_t* done) {
    *done = 0;
    if (m_fd < 0) return EBADF;
    if (m_direct) return EINVAL;
    if (int fault = InjectedFault(FileFaultOp::Read, m_path, offset, static_cast<int64_t>(n))) {
        if (fault > 0) return fault;
    }
    auto* p = static_cast<char*>(buffer);
    while (*done < n) {
        iovec part{p + *done, n - *done};
        // RWF_NOWAIT hands over what is cached and fails with EAGAIN when the next byte would need
        // the device. If only the first 16384 of 65536 bytes are cached, *done ends at 16384 and
        // the result is EAGAIN.
        const ssize_t r =
            ::preadv2(m_fd, &part, 1, offset + static_cast<int64_t>(*done), RWF_NOWAIT);
        if (r < 0) {
            if (errno == EINTR) continue;
            // EOPNOTSUPP where the file system cannot tell: not cached.
            return errno == EOPNOTSUPP ? EAGAIN : errno;
        }
        if (r == 0) break;
        *done += static_cast<size_t>(r);
    }
    return 0;
}

// On an error the front of the range may already be written, because earlier rounds of the loop
// are not undone.
int CFileHandle::WriteAt(const void* buffer, size_t n, int64_t offset) {
    if (m_fd < 0) return EBADF;
    if (int fault = InjectedFault(FileFaultOp::Write, m_path, offset, static_cast<int64_t>(n))) {
        return fault == kFaultLoseWrite ? 0 : fault;
    }
    const auto* p = static_cast<const char*>(buffer);
    size_t written = 0;
    while (written < n) {
        const ssize_t w =
            ::pwrite(m_fd, p + written, n - written, offset + static_cast<int64_t>(written));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing makes no progress: the volume is full.
        if (w == 0) return ENOSPC;
        written += static_cast<size_t>(w);
    }
    return 0;
}

int CFileHandle::GetLength(int64_t* length) const {
    if (m_fd < 0) return EBADF;
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return errno;
    *length = st.st_size;
    return 0;
}

int CFileHandle::SetLength(int64_t length, bool allocate) {
    if (m_fd < 0) return EBADF;
    if (length < 0) return EINVAL;
    int64_t current = 0;
    if (int error = GetLength(&current)) return error;
    if (int fault = InjectedFault(FileFaultOp::SetLength, m_path, 0, length)) {
        // kFaultLoseWrite has no effect on a length change, which then goes ahead.
        if (fault != kFaultLoseWrite) return fault;
    }
    // fallocate can extend a file but not cut it, so shrinking goes to ftruncate even with
    // `allocate` set: from 100 bytes to 50, this block is skipped.
    if (allocate && length > current) {
        if (::fallocate(m_fd, 0, 0, length) == 0) return 0;
        // Only a lack of support falls through to sparse growth. ENOSPC is returned, so the caller
        // learns that the blocks could not be reserved.
        if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    }
    return ::ftruncate(m_fd, length) == 0 ? 0 : errno;
}

int CFileHandle::SyncData() {
    if (m_fd < 0) return EBADF;
    return ::fdatasync(m_fd) == 0 ? 0 : errno;
}

int CFileHandle::StopDirectIo() {
    if (m_fd < 0) return EBADF;
    if (!m_direct) return 0;
    const int flags = ::fcntl(m_fd, F_GETFL);
    // F_SETFL replaces the whole set of changeable flags, so the current ones are passed back with
    // just O_DIRECT removed. m_direct follows only after the kernel agrees, which keeps IsDirect
    // true to the descriptor.
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0) return errno;
    m_direct = false;
    return 0;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace flag: a hard link fails on an
    // existing target, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        // Kept before the undo below, whose own unlink may overwrite errno.
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

int CreateEmptyFile(const std::string& path) {
    // O_TRUNC is left out: the contents are cut further down, once the descriptor is known to be a
    // regular file.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        error = errno;
    }
    ::close(fd);
    return error;
}

void SetFileFaultHookForTest(FileFaultHook hook) {
    g_faultHook.store(hook, std::memory_order_release);
}

}  // namespace platform
