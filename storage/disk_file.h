#pragma once
// One file of a torrent as it lies on disk: where it sits in the torrent's
// byte stream, its names (with the unfinished-file suffix ".vn!" while it is
// incomplete), how far it has been written, and its open handle. Every read
// and write of piece data ends here.
//
// A file is open (for reading, or for reading and writing) from its open to
// its close, but its handle only while it is in use and the process-wide
// cache of handles (COpenFileCache) has room: a torrent may hold more files
// than the process may open. Each use opens the handle again, in the mode and
// with the direct I/O of the file's open, when the cache closed it.
//
// Files are not filled ahead: a file open for writing is extended (sparse) to
// its full size and cut back at closing to the part written. Direct I/O (the
// default, where the file system takes it) moves whole sectors of the
// volume, but for the last sector of a file that ends inside one; through
// the page cache the bytes go as they are.
// Every failure is kept as an error code, the operation that failed and a
// text on the object and reported as a false result; nothing throws.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "platform/file_handle.h"
#include "storage/open_file_cache.h"
#include "storage/storage_fault.h"

class CDiskFile final : private COpenFileCache::IClient {
public:
    static constexpr const char* kUnfinishedSuffix = ".vn!";

    // A name or path with the suffix on its last component. A component that
    // would grow past what the file system takes is cut at a whole UTF-8
    // character and tagged with a hash of the whole component first, so two
    // long names that begin alike keep apart and a restart finds the same
    // name again. The finished name is always the torrent's own.
    static std::string WithUnfinishedSuffix(const std::string& path);

    // File priorities.
    static constexpr int32_t kPrioritySkip = -1;
    static constexpr int32_t kPriorityLow = 0;
    static constexpr int32_t kPriorityNormal = 1;
    static constexpr int32_t kPriorityHigh = 2;

    CDiskFile();
    ~CDiskFile();
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    // Record fields. They change on the engine thread only; the priority and
    // the error code are also read by the disk-write worker.
    int64_t GetStart() const { return m_start; }
    void SetStart(int64_t start) { m_start = start; }
    int64_t GetSize() const { return m_size; }
    void SetSize(int64_t size) { m_size = size; }
    // Bytes of this file that belong to verified pieces on disk.
    int64_t GetDoneBytes() const { return m_doneBytes; }
    void SetDoneBytes(int64_t bytes) { m_doneBytes = bytes; }
    // The path below the download folder, components joined with "/".
    const std::string& GetRelativeName() const { return m_relativeName; }
    void SetRelativeName(const std::string& name) { m_relativeName = name; }
    bool HasUnfinishedSuffix() const { return m_withSuffix; }
    void SetUnfinishedSuffix(bool withSuffix) { m_withSuffix = withSuffix; }
    // Modification time (seconds since 1970) read at the last close.
    int64_t GetLastWriteTime() const { return m_lastWriteTime; }
    void SetLastWriteTime(int64_t time) { m_lastWriteTime = time; }
    int32_t GetPriority() const { return m_priority.load(std::memory_order_relaxed); }
    void SetPriority(int32_t priority) { m_priority.store(priority, std::memory_order_relaxed); }
    bool IsSkipped() const { return GetPriority() == kPrioritySkip; }
    StorageFault GetErrorCode() const { return m_failure.load(std::memory_order_relaxed).code; }
    // The error code with the operation that set it, read together, for
    // the file at `index` of its torrent.
    FileFault GetFault(int32_t index) const {
        const Failure failure = m_failure.load(std::memory_order_relaxed);
        return FileFault{failure.code, failure.operation, index};
    }
    void ClearErrorCode() { m_failure.store(Failure{}, std::memory_order_relaxed); }
    // Text of the last failure; replaced by the next one, never cleared.
    std::string GetErrorText() const;

    // Names: the relative name, the full path (folder joined with it), the
    // unfinished path (full path + suffix), and the current ones, which carry
    // the suffix while the flag is set. Opens and queries use the current path.
    std::string GetName() const { return m_relativeName; }
    std::string GetPath() const { return m_fullPath; }
    std::string GetUnfinishedPath() const { return WithUnfinishedSuffix(m_fullPath); }
    std::string GetCurrentName() const;
    std::string GetCurrentPath() const;
    // full path := the folder joined with the relative name.
    void SetFolder(const std::string& folder);

    // Brings the names on disk in line with the unfinished-suffix setting and
    // sets the suffix flag. Run once per file before the first open. False
    // (with the error kept) when a needed rename failed. A path in
    // `othersPaths` (of this file's two) is another file's too: nothing is
    // taken from it, moved or deleted there, and the file keeps to its other
    // name.
    bool ReconcileUnfinishedName(const std::set<std::string>& othersPaths = {});

    // Each open closes first and starts with a clear error code.
    bool OpenRead();
    // Opens for reading and writing (created when absent) and extends the file
    // to its full size. A file of size 0 is made empty and not kept open.
    bool OpenWrite();
    // False for a skipped file; else OpenRead, and OpenWrite when that fails.
    bool Reopen();
    // Cuts a written file back to its written part (unless files are
    // allocated ahead), closes, clears the error code (the text stays) and
    // reads the last-write time.
    void Close();
    // Gives the handle back to the system while the file stays open: its
    // next use opens it again.
    void ReleaseHandle();
    bool IsOpen() const;
    bool IsOpenForWriting() const;

    // Reads `length` bytes at `offset` in the file. False for a skipped or
    // closed file, and, with nothing recorded, for a range beyond the written
    // part.
    bool Read(void* destination, int64_t offset, int32_t length);
    // The range from the page cache when all of it is there, whatever the
    // file's own handle bypasses (a file just made or written sits there,
    // and a direct read would fetch it from the device again); false, with
    // nothing recorded, otherwise.
    bool ReadIfCached(void* destination, int64_t offset, int32_t length);
    // Writes, reopening a read-only file for writing first. With `verify` (or
    // the setting DiskWriteVerify) the range is read back and rewritten up to
    // three times until it compares equal.
    bool Write(const void* source, int64_t offset, int32_t length, bool verify);

    // Where a piece of `requestLength` bytes that would start at `offset`
    // should go so that the file grows from its start.
    int64_t GetGrowthTarget(int32_t requestLength, int64_t offset) const;

    // For a complete file (done bytes = size): cut to exactly its size and
    // renamed to its real name. The rename never replaces an existing file.
    // True when there was nothing to do or it worked.
    bool Finish();
    // Flushes an open writable file's data to the disk. Writes of the file
    // go on while the device takes its time.
    bool Flush();
    // The current path, for a thread other than the engine's (a rename may
    // be under way there).
    std::string GetCurrentPathLocked() const;
    // Cuts an open file that is longer than its size back to its rounded size.
    void TrimLength();
    // True when the file's length is at most its size rounded up to a sector.
    bool IsLengthValid();
    // Length of the open file, else of the file on disk by name (0 when absent).
    int64_t GetLength();
    bool SetLength(int64_t length);
    // Bytes per sector of the volume of the current path.
    bool QuerySectorSize();
    int32_t GetSectorSize() const { return m_sectorSize; }
    int64_t GetWrittenExtent() const { return m_writtenExtent.load(std::memory_order_relaxed); }
    // A write of the range up to `end` is queued: the file will have grown
    // that far, and pieces are placed by where it will end, not by how far
    // the writer has got.
    void NoteQueuedWrite(int64_t end);

    // Per mille of the file held by verified pieces. A file of size 0 is done
    // once it exists.
    int32_t GetProgress() const;

    int64_t RoundDownToSector(int64_t x) const;
    int64_t RoundUpToSector(int64_t x) const;

    // How fast files grow at their ends, in bytes per second (all files of the
    // process together); steers the growth target.
    static int64_t GetFileGrowthRate();

private:
    void CloseForCache() override;
    // Opens the handle and counts it in the cache (which may close others'
    // idle handles); an open that fails for want of descriptors is tried
    // once more after idle handles were closed. The caller has pinned.
    int OpenHandle(const std::string& path, platform::FileOpenMode mode, bool direct);
    // With m_lock held and the file pinned: the open file's handle, opened
    // again when the cache closed it. False (the error recorded) when that
    // failed, and for a closed file.
    bool AttachHandle();
    // knownLength: the handle's length when the caller has just learnt it,
    // else -1 (asked of the file).
    // A read through the page cache with m_handleLock held shared: false,
    // having recorded nothing, when it did not get every byte.
    bool ReadCached(void* destination, int64_t offset, int32_t length);
    bool ReadAligned(uint8_t* destination, int64_t offset, int32_t length, bool compare,
                     int64_t knownLength = -1);
    // Without m_lock, the file pinned: whether the range on disk equals
    // `expected`. False, having recorded nothing, on a difference and on
    // anything that kept the read from ending.
    bool MatchesOnDisk(const uint8_t* expected, int64_t offset, int32_t length);
    // fileLength: the handle's length, kept up to date when the write grows it.
    bool WriteAligned(const uint8_t* source, int64_t offset, int32_t length, int64_t& fileLength);
    // The sectors of a write, whole: partial ones read (or known) and patched.
    // `extent` is the written extent before the write.
    bool WriteSectors(const uint8_t* source, int64_t offset, int32_t length, int64_t extent,
                      int64_t fileLength);
    // Bytes at the end of a file that ends inside a sector, through the page
    // cache, so that the file never grows past its size.
    bool WriteThroughCache(const uint8_t* source, int64_t offset, int64_t length);
    // The present bytes of a sector that a write fills only in part: kept from
    // an earlier write, zeros where nothing was written, else read.
    bool FillPartialSector(int64_t sectorOffset, int64_t extent, int64_t fileLength, uint8_t* into);
    // One sector at `sectorOffset`; a short read counts only where the file
    // ends inside the sector.
    bool ReadSector(uint8_t* into, int64_t sectorOffset, int64_t fileLength, const char* shortText);
    bool TransferIn(uint8_t* destination, const uint8_t* data, size_t n, bool compare);
    bool EnsureBounce(FileOperation operation);
    int ReadAt(void* buffer, size_t n, int64_t offset, size_t* done);
    int WriteAt(const void* buffer, size_t n, int64_t offset);
    int SetHandleLength(int64_t length);
    // Records errno as error code and text, with the operation that failed
    // (the file stays as it is).
    void RecordErrno(FileOperation operation, int error, const std::string& prefix = std::string());
    // Records an error of the file layer's own with code 1.
    void RecordError(FileOperation operation, const std::string& text);
    // An I/O failure: the file is closed first, then the error is recorded.
    bool FailIo(FileOperation operation, int error);
    // No memory for a bounce block: the file is closed, the error recorded.
    bool FailOutOfMemory(FileOperation operation);
    // Runs transfer(block, done, n) over `total` bytes in blocks of the I/O
    // buffer arena, each at most the arena's size (whole sectors).
    template <typename Transfer>
    bool ThroughArena(FileOperation operation, int64_t total, Transfer transfer);
    bool CheckPathIsFile(const std::string& path);

    int64_t m_doneBytes = 0;
    int64_t m_start = 0;
    int64_t m_size = 0;
    std::string m_relativeName;
    std::string m_fullPath;
    bool m_withSuffix = false;
    int64_t m_lastWriteTime = 0;
    std::atomic<int64_t> m_writtenExtent{0};
    // The end of the furthest queued write (at most the length it may grow to).
    std::atomic<int64_t> m_queuedExtent{0};
    // The handle; closed by the cache while no one uses it.
    platform::CFileHandle m_file;
    // Open from OpenRead or OpenWrite to Close, whether the handle is or not.
    bool m_open = false;
    bool m_readOnly = false;
    // The handle is opened for direct I/O (until the file system refused it).
    bool m_direct = false;
    // The path the file was opened at.
    std::string m_openPath;
    int32_t m_sectorSize = 0;
    std::atomic<int32_t> m_priority{0};
    // The error code and the operation, set and read together.
    // Eight bytes aligned as eight, so every compiler keeps it lock-free.
    struct alignas(8) Failure {
        StorageFault code = StorageFault::kNone;
        FileOperation operation = FileOperation::kNone;
    };
    std::atomic<Failure> m_failure{Failure{}};
    std::string m_errorText;
    // One sector, aligned for direct I/O: the calling thread's own, set by
    // EnsureBounce for the locked call that uses it.
    uint8_t* m_bounce = nullptr;
    // Guards the handle, the extent, the bounce buffer and the error text
    // against the disk-write worker. Reentrant: locked operations call others.
    mutable std::recursive_mutex m_lock;
    // Held shared by reads through the page cache, which copy without m_lock
    // so that several threads read one file at once; exclusive (inside
    // m_lock) while the handle is opened or closed.
    mutable std::shared_mutex m_handleLock;
};

// The fault of a failed file operation for an errno value.
StorageFault FileErrorCodeFromErrno(int error);
// The cause of a file error as the user is told it: "Disk Full", "IO Error",
// or "Error" for any other code.
const char* FileErrorCauseText(StorageFault code);
