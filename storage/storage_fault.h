#pragma once
// Why a file of a torrent stopped: the fault a failed file operation leaves
// in the file, which the piece store keeps for the task (the first file in
// error) and the windows show. The user is told kDiskFull and kHardIo by
// name, any other fault as an error with the file's text.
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
