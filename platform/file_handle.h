#pragma once
// An open file of the piece storage over POSIX calls: positioned reads and
// writes that finish or fail as a whole, length changes (sparse or
// allocated), data sync, and direct I/O where the file system takes it.
// Failures are errno values; nothing throws. Not locked: the owner serialises.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class FileOpenMode {
    Read,       // the file must exist
    ReadWrite,  // created when absent, never truncated
    ReadWriteExisting,  // the file must exist, never truncated
};

class CFileHandle {
public:
    CFileHandle() = default;
    ~CFileHandle();
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // Opens path (closing what was open). A symbolic link as the last
    // component is refused (ELOOP). With `direct` the page cache is bypassed
    // when the file system allows it; otherwise the file is opened for
    // sequential buffered access. Returns 0 or the errno.
    int Open(const std::string& path, FileOpenMode mode, bool direct);
    // Returns 0 or the errno of the close; the handle is closed either way.
    int Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsWritable() const { return m_writable; }
    // True while reads and writes bypass the page cache; buffers, offsets and
    // lengths must then be aligned to the volume's sector size.
    bool IsDirect() const { return m_direct; }
    const std::string& GetPath() const { return m_path; }

    // Reads up to n bytes at offset; *done receives how many came (fewer only
    // at the end of the file). Returns 0 or the errno.
    int ReadAt(void* buffer, size_t n, int64_t offset, size_t* done);
    // The same from the page cache only, never waiting for the device:
    // EAGAIN when some of the range is not there (what came is in *done).
    // A handle opened for buffered access only.
    int ReadAtIfCached(void* buffer, size_t n, int64_t offset, size_t* done);
    // Writes all n bytes at offset. Returns 0 or the errno (ENOSPC when the
    // volume is full).
    int WriteAt(const void* buffer, size_t n, int64_t offset);
    int GetLength(int64_t* length) const;
    // Sets the length: shrinking cuts, growing leaves a hole unless `allocate`
    // asks for the blocks to be reserved now (where the file system cannot,
    // the file simply grows sparse).
    int SetLength(int64_t length, bool allocate);
    int SyncData();
    // Leaves direct I/O for buffered I/O (the file system refused an aligned
    // transfer). Returns 0 or the errno.
    int StopDirectIo();

private:
    int m_fd = -1;
    bool m_writable = false;
    bool m_direct = false;
    std::string m_path;
};

// Moves `from` to `to` only when nothing exists at `to` (EEXIST otherwise).
// Symbolic links are not followed. Returns 0 or the errno.
int RenameNoReplace(const std::string& from, const std::string& to);

// Makes an empty file at path: created when absent, cut to length 0 when it
// is a regular file. A symbolic link there is refused. Returns 0 or the errno.
int CreateEmptyFile(const std::string& path);

// Test seam: a function consulted before every write, length change and
// direct open of a CFileHandle (for a length change, `length` is the new
// length). A positive result makes that call fail with that errno (a full
// disk, an I/O error, a file system without direct I/O) without touching the
// file; kFaultLoseWrite makes a write report success without writing, as a
// failing disk may. Process-wide; nullptr removes it. Install it before
// starting threads that write.
enum class FileFaultOp { Write, SetLength, OpenDirect, Read };
constexpr int kFaultLoseWrite = -1;
using FileFaultHook = int (*)(FileFaultOp op, const std::string& path, int64_t offset,
                              int64_t length);
void SetFileFaultHookForTest(FileFaultHook hook);

}  // namespace platform
