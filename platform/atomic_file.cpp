#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::atomic<AtomicWriteStep> g_failStep{AtomicWriteStep::None};
std::atomic<int> g_failError{0};

// True when a failure was injected for this step; sets errno like the call.
bool Injected(AtomicWriteStep step) {
    AtomicWriteStep expected = step;
    if (g_failStep.load(std::memory_order_relaxed) != step ||
        !g_failStep.compare_exchange_strong(expected, AtomicWriteStep::None)) {
        return false;
    }
    errno = g_failError.load();
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t ProcessUmask() {
    // umask() can only be read by changing it, which races other threads;
    // the kernel shows it in the status file instead.
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    m = mode_t(std::strtoul(line + 6, nullptr, 8));
                    break;
                }
            }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        if (Injected(AtomicWriteStep::Write)) return false;
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Makes the renames in a folder durable. A file system that cannot sync a
// folder (EINVAL) has nothing to make durable this way.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool Fail(int* error) {
    if (error) *error = errno;
    return false;
}

void UnlinkKeepErrno(const std::string& path) {
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
}

// Creates a new file with a free random name beside target; its name in tmp.
// The name is cut so that a target of the longest allowed name still gets one.
int CreateBeside(const std::string& target, std::string& tmp) {
    const size_t slash = target.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(0, nameStart) + "." +
                       target.substr(nameStart, std::min<size_t>(target.size() - nameStart, 200)) +
                       ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) tmp.assign(buf.data());
    return fd;
}

// Writes data to a new temporary file beside path, synced; its name in tmp.
bool WriteTemporary(const std::string& path, std::string_view data, std::string& tmp) {
    if (Injected(AtomicWriteStep::Create)) return false;
    const int fd = CreateBeside(path, tmp);
    if (fd < 0) return false;

    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? (st.st_mode & 07777)
                            : (0666 & ~ProcessUmask());
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size());
    if (ok && Injected(AtomicWriteStep::Sync)) ok = false;
    if (ok) ok = ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    if (!ok) UnlinkKeepErrno(tmp);
    return ok;
}

// Renames tmp over path; removes tmp on failure.
bool RenameOver(const std::string& tmp, const std::string& path) {
    if (Injected(AtomicWriteStep::Rename) || ::rename(tmp.c_str(), path.c_str()) != 0) {
        UnlinkKeepErrno(tmp);
        return false;
    }
    return true;
}

// Makes the current regular file at path also reachable as its backup
// name, in one rename, so a complete backup exists at every moment.
bool KeepBackup(const std::string& path) {
    const std::string bak = BackupPathFor(path);
    std::string second;
    // mkstemp reserves a free name; link needs it free again.
    const int fd = CreateBeside(bak, second);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(second.c_str());
    if (::link(path.c_str(), second.c_str()) != 0) {
        // No hard links on this file system: copy the content.
        std::string content;
        if (!ReadWholeFile(path, content) || !WriteTemporary(bak, content, second)) return false;
    }
    return RenameOver(second, bak);
}

bool WriteFileAtomicImpl(const std::string& path, std::string_view data, bool backup, int* error) {
    if (path.empty() || path.back() == '/') {
        errno = EISDIR;
        return Fail(error);
    }
    std::string tmp;
    if (!WriteTemporary(path, data, tmp)) return Fail(error);
    struct stat st {};
    if (backup && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !KeepBackup(path)) {
        UnlinkKeepErrno(tmp);
        return Fail(error);
    }
    if (!RenameOver(tmp, path)) return Fail(error);
    // The folder's sync makes the rename durable. A failure here cannot be
    // undone, but the caller must know the new content may not survive.
    if (!SyncFolder(FolderOf(path))) return Fail(error);
    return true;
}

}  // namespace

const char* ReadRefusalText(ReadRefusal why) {
    switch (why) {
        case ReadRefusal::kNone:
            return "read";
        case ReadRefusal::kCannotOpen:
            return "cannot be opened";
        case ReadRefusal::kNotRegular:
            return "not a regular file";
        case ReadRefusal::kTooLarge:
            return "too large";
        case ReadRefusal::kReadFailed:
            return "read failed";
    }
    return "read failed";
}

bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes, ReadRefusal* why) {
    ReadRefusal refusal = ReadRefusal::kNone;
    std::string content;
    int fd = -1;
    do {
        // O_NONBLOCK: opening a FIFO must not wait for a writer. It means
        // nothing for the regular files read below.
        fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (path.empty()) errno = ENOENT;
            refusal = ReadRefusal::kCannotOpen;
            break;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            refusal = ReadRefusal::kReadFailed;
            break;
        }
        if (!S_ISREG(st.st_mode)) {
            refusal = ReadRefusal::kNotRegular;
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            break;
        }
        if (uint64_t(st.st_size) > maxBytes) {
            refusal = ReadRefusal::kTooLarge;
            errno = EFBIG;
            break;
        }
        // Files under /proc report a size of 0; read to the end whatever it
        // says, but one byte past the cap at most.
        content.resize(std::min(size_t(st.st_size), maxBytes) + 1);
        size_t used = 0;
        for (;;) {
            if (used == content.size()) {
                if (used > maxBytes) break;
                content.resize(std::min(content.size() * 2, maxBytes + 1));
            }
            const ssize_t n = ::read(fd, &content[used], content.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) refusal = ReadRefusal::kReadFailed;
            if (n <= 0) break;
            used += size_t(n);
        }
        if (refusal == ReadRefusal::kNone && used > maxBytes) {
            refusal = ReadRefusal::kTooLarge;
            errno = EFBIG;
        }
        content.resize(used);
    } while (false);
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    errno = saved;
    if (why) *why = refusal;
    if (refusal != ReadRefusal::kNone) return false;
    out.swap(content);
    return true;
}

std::string BackupPathFor(const std::string& path) {
    return path + ".bak";
}

bool WriteFileAtomic(const std::string& path, std::string_view data, int* error) {
    return WriteFileAtomicImpl(path, data, false, error);
}

bool WriteFileAtomicWithBackup(const std::string& path, std::string_view data, int* error) {
    return WriteFileAtomicImpl(path, data, true, error);
}

void InjectAtomicWriteFailureForTest(AtomicWriteStep step, int error) {
    g_failError.store(error);
    g_failStep.store(step);
}

}  // namespace platform
