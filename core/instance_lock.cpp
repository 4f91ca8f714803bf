/*
 * Holds an exclusive flock on a file in the profile folder for as long as the descriptor stays
 * open. TryTake keeps m_fd when the lock is refused, so a later try only repeats the flock, and
 * Release closes it. Holder reads the file without asking for the lock, so what it returns may
 * name an earlier holder.
 */
#include "core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/paths.h"

std::string InstanceHolder::Describe() const {
    if (program.empty()) return "another program";
    return program + (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string());
}

CInstanceLock::CInstanceLock(std::string profileFolder)
    : m_path(JoinPath(profileFolder, kInstanceLockName)) {}

CInstanceLock::~CInstanceLock() {
    Release();
}

CInstanceLock::Result CInstanceLock::TryTake(const std::string& program) {
    if (m_taken) return Result::kTaken;
    if (m_fd < 0) {
        do {
            // O_CLOEXEC keeps a program started from this one from inheriting the descriptor,
            // which would hold the lock past Release.
            m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) return Result::kNoLockFile;
    }
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) return Result::kHeld;
    m_taken = true;
    const std::string line = program + " " + std::to_string(getpid()) + "\n";
    // Only the holder writes; a failure leaves its name unknown, nothing more.
    if (ftruncate(m_fd, 0) == 0) (void)!pwrite(m_fd, line.data(), line.size(), 0);
    return Result::kTaken;
}

void CInstanceLock::Release() {
    if (m_fd < 0) return;
    // The name stays in the file: the next holder overwrites it, and a
    // reader trusts it only while the lock is held.
    close(m_fd);
    m_fd = -1;
    m_taken = false;
}

InstanceHolder CInstanceLock::Holder() const {
    InstanceHolder holder;
    // A flock belongs to its open file, so closing this second descriptor does not drop a lock
    // held through m_fd.
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return holder;
    char buffer[256];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    close(fd);
    if (n <= 0) return holder;
    const std::string text(buffer, size_t(n));
    const size_t space = text.find(' ');
    const size_t end = text.find('\n');
    // "halvern-headless 1234\n" has its space at 16 and its newline at 21. A line without its
    // newline may be half written and counts as unknown.
    if (space == std::string::npos || end == std::string::npos || space == 0 || space > end) {
        return holder;
    }
    holder.program = text.substr(0, space);
    holder.pid = std::strtol(text.c_str() + space + 1, nullptr, 10);
    return holder;
}
