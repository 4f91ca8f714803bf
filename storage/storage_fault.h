#pragma once
// Why a file of a torrent stopped: the fault a failed file operation leaves
// in the file, which the piece store keeps for the task (the last file found
// in error) and the windows show. The user is told kDiskFull and kHardIo by
// name, any other fault as an error with the file's text; the log line also
// names the file and the operation.
#include <cstdint>

enum class StorageFault : int32_t {
    kNone = 0,
    kGeneric = 1,
    kFileNotFound = 2,
    kBadPath = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidFile = 6,
    kBadSeek = 9,
    kHardIo = 10,
    kSharingViolation = 11,
    kLockViolation = 12,
    kDiskFull = 13,
};

// The file operation that failed.
enum class FileOperation : uint8_t {
    kNone,
    kOpen,  // opening or creating the file
    kRead,
    kWrite,
    kQuery,   // its length, the sector size of its volume
    kResize,  // extending or cutting it
    kSync,
    kRename,
    kClose,
};

// "open", "read", "write" …, as the log names the operation.
const char* FileOperationName(FileOperation operation);

// A storage fault as a value: what went wrong (code), doing what (operation),
// with which file (its index in the torrent's file list; -1 for none).
struct FileFault {
    StorageFault code = StorageFault::kNone;
    FileOperation operation = FileOperation::kNone;
    int32_t file = -1;

    bool IsFault() const { return code != StorageFault::kNone; }
    bool operator==(const FileFault&) const = default;
};
