/*
 * Maps a file operation to the fixed word the log prints for it; the strings are literals, which
 * no caller frees.
 */
#include "storage/storage_fault.h"

const char* FileOperationName(FileOperation operation) {
    switch (operation) {
        case FileOperation::kOpen:
            return "open";
        case FileOperation::kRead:
            return "read";
        case FileOperation::kWrite:
            return "write";
        case FileOperation::kQuery:
            return "query";
        case FileOperation::kResize:
            return "resize";
        case FileOperation::kSync:
            return "sync";
        case FileOperation::kRename:
            return "rename";
        case FileOperation::kClose:
            return "close";
        // Without a default label a compiler can warn of a missing enumerator; kNone leaves the
        // switch for "none".
        case FileOperation::kNone:
            break;
    }
    return "none";
}
