#pragma once
// Every file the program saves goes through here: the new content is written
// to a temporary file beside the target, flushed to disk and renamed over the
// target, so a crash or a full disk leaves either the old file or the new
// one, never a mixture.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Replaces (or creates) the file at path with data. On failure the target is
// untouched, the temporary file (a hidden name beside the target) is gone,
// false is returned and *error (when given) and errno hold the reason. A new
// file gets mode 0666 less the umask; a replaced one keeps its permission
// bits. A symbolic link at path is replaced, not followed.
bool WriteFileAtomic(const std::string& path, std::string_view data, int* error = nullptr);

// As WriteFileAtomic, but first keeps the current target (when there is
// one) as BackupPathFor(path), so the last good copy survives a new file
// that turns out damaged. A failure to keep the copy fails the whole save
// with the target untouched.
bool WriteFileAtomicWithBackup(const std::string& path, std::string_view data,
                               int* error = nullptr);

// Why ReadWholeFile gave nothing.
enum class ReadRefusal {
    kNone,
    kCannotOpen,  // missing, no access (errno says)
    kNotRegular,  // a folder, device, FIFO or socket: it may never end or may block
    kTooLarge,    // more than the caller's cap
    kReadFailed,
};
const char* ReadRefusalText(ReadRefusal why);

// Enough for every settings and list file the program keeps.
inline constexpr size_t kDefaultReadCap = size_t(64) << 20;

// Reads the whole regular file into out (unchanged on failure). It never
// blocks on opening (a FIFO without a writer) and never reads more than
// maxBytes: a device such as /dev/zero or a FIFO is refused, not read.
bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes = kDefaultReadCap,
                   ReadRefusal* why = nullptr);

// path + ".bak".
std::string BackupPathFor(const std::string& path);

// Test hook: make the next atomic write fail at a given step with the given
// errno, to prove the target survives. Process-wide; cleared after it fires.
enum class AtomicWriteStep { None, Create, Write, Sync, Rename };
void InjectAtomicWriteFailureForTest(AtomicWriteStep step, int error);

}  // namespace platform
