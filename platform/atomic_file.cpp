#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Writes data to a new temporary file beside path, synced; its name in tmp.
bool WriteTemporary(const std::string& path, std::string_view data, std::string& tmp) {
    std::string name = path + ".XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    if (Injected(AtomicWriteStep::Create)) return false;
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return false;
    tmp.assign(buf.data());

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
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

// Renames tmp over path and syncs the folder; removes tmp on failure.
bool Commit(const std::string& tmp, const std::string& path) {
    if (Injected(AtomicWriteStep::Rename) || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    return SyncFolder(FolderOf(path));
}

}  // namespace

std::string BackupPathFor(const std::string& path) {
    return path + ".bak";
}

bool WriteFileAtomic(const std::string& path, std::string_view data, int* error) {
    std::string tmp;
    if (path.empty()) {
        errno = ENOENT;
        return Fail(error);
    }
    if (!WriteTemporary(path, data, tmp) || !Commit(tmp, path)) return Fail(error);
    return true;
}

bool WriteFileAtomicWithBackup(const std::string& path, std::string_view data, int* error) {
    if (path.empty()) {
        errno = ENOENT;
        return Fail(error);
    }
    std::string tmp;
    if (!WriteTemporary(path, data, tmp)) return Fail(error);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A second name for the current file, swapped in as the backup in one
        // rename, so there is always a complete backup and a complete target.
        const std::string bak = BackupPathFor(path);
        std::string link = bak + ".XXXXXX";
        std::vector<char> buf(link.begin(), link.end());
        buf.push_back('\0');
        bool ok = false;
        // mkstemp reserves a free name; link needs it free again.
        const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            link.assign(buf.data());
            ::unlink(link.c_str());
            ok = ::link(path.c_str(), link.c_str()) == 0;
            if (!ok) {
                // No hard links on this file system: copy the content.
                int fdIn = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                std::string content;
                if (fdIn >= 0) {
                    char chunk[65536];
                    ssize_t n;
                    while ((n = ::read(fdIn, chunk, sizeof chunk)) > 0)
                        content.append(chunk, size_t(n));
                    ok = n == 0;
                    ::close(fdIn);
                }
                std::string copyTmp;
                ok = ok && WriteTemporary(bak, content, copyTmp);
                if (ok) link = copyTmp;
            }
            if (ok && ::rename(link.c_str(), bak.c_str()) != 0) {
                const int saved = errno;
                ::unlink(link.c_str());
                errno = saved;
                ok = false;
            }
        }
        if (!ok) {
            const int saved = errno;
            ::unlink(tmp.c_str());
            errno = saved;
            return Fail(error);
        }
    }
    if (!Commit(tmp, path)) return Fail(error);
    return true;
}

void InjectAtomicWriteFailureForTest(AtomicWriteStep step, int error) {
    g_failError.store(error);
    g_failStep.store(step);
}

}  // namespace platform
