#include "storage/disk_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/paths.h"
#include "core/rate_meter.h"
#include "storage/io_buffer_pool.h"
#include "storage/storage_settings.h"

namespace {

// Error texts are kept short enough for the views' status column.
constexpr size_t kMaxErrorText = 254;
// A file missing less than this is given its full length at once.
constexpr int64_t kNearCompleteBytes = 10485760;
constexpr int kVerifyRounds = 3;
// Direct I/O wants buffers aligned at least to the sector; a page always is.
constexpr size_t kBufferAlignment = 4096;
// Idle handles closed when an open finds no descriptor left.
constexpr size_t kHandlesFreedOnRetry = 64;

COpenFileCache& Cache() {
    return COpenFileCache::Get();
}

// How fast files grow at their ends, for the whole process. Fed by the
// writing thread (the disk-write worker), read by the engine thread.
std::mutex g_growthLock;
CShortRateMeter& GrowthMeter() {
    static CShortRateMeter meter;
    return meter;
}

void AddFileGrowth(int64_t bytes) {
    std::lock_guard<std::mutex> guard(g_growthLock);
    GrowthMeter().Add(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
}

// One sector for the partial sectors of a read or write, per thread: every
// use lies inside one locked call of one file, so a thread never needs two,
// and two thousand open files do not keep two thousand of them.
uint8_t* ThreadBounce(size_t bytes) {
    struct Block {
        uint8_t* data = nullptr;
        size_t size = 0;
        ~Block() { std::free(data); }
    };
    thread_local Block block;
    if (block.size < bytes) {
        // Aligned at least to the sector (a power of two) and to a page.
        size_t alignment = kBufferAlignment;
        while (alignment < bytes) alignment <<= 1;
        const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        void* p = nullptr;
        if (posix_memalign(&p, alignment, rounded) != 0) return nullptr;
        std::free(block.data);
        block.data = static_cast<uint8_t*>(p);
        block.size = rounded;
    }
    return block.data;
}

// The partial sectors at both ends of recent writes. Piece and file
// boundaries seldom fall on a sector boundary, so the write beside one (the
// next piece, which usually comes soon after) shares a sector with it;
// keeping that sector's bytes spares a read of the disk. Every write of a
// file refreshes or forgets the entries inside its span, and a file forgets
// all of its own when it closes or changes length, so an entry always holds
// what the file holds.
class CEdgeSectors {
public:
    static constexpr size_t kMaxSector = 4096;

    bool Get(const CDiskFile* file, int64_t offset, size_t size, uint8_t* into) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Entry& e : m_entries) {
            if (e.file == file && e.offset == offset && e.size == size) {
                std::memcpy(into, e.bytes, size);
                e.used = ++m_clock;
                return true;
            }
        }
        return false;
    }

    void Put(const CDiskFile* file, int64_t offset, size_t size, const uint8_t* bytes) {
        if (size > kMaxSector) return;
        std::lock_guard<std::mutex> guard(m_lock);
        Entry* slot = &m_entries[0];
        for (Entry& e : m_entries) {
            if (e.file == file && e.offset == offset) {
                slot = &e;
                break;
            }
            if (e.used < slot->used) slot = &e;
        }
        slot->file = file;
        slot->offset = offset;
        slot->size = size;
        slot->used = ++m_clock;
        std::memcpy(slot->bytes, bytes, size);
    }

    // Entries of the file whose sector starts in [from, to).
    void Forget(const CDiskFile* file, int64_t from, int64_t to) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Entry& e : m_entries) {
            if (e.file == file && e.offset >= from && e.offset < to) {
                e.file = nullptr;
                e.used = 0;  // the first to be taken again
            }
        }
    }

    void ForgetFile(const CDiskFile* file) { Forget(file, 0, INT64_MAX); }

private:
    struct Entry {
        const CDiskFile* file = nullptr;
        int64_t offset = 0;
        size_t size = 0;
        uint64_t used = 0;
        uint8_t bytes[kMaxSector];
    };
    std::mutex m_lock;
    Entry m_entries[32];
    uint64_t m_clock = 0;
};

CEdgeSectors& EdgeSectors() {
    static CEdgeSectors* sectors = new CEdgeSectors;  // workers may outlive exit
    return *sectors;
}

std::string ErrnoText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in the buffer.
    return strerror_r(error, buffer, sizeof(buffer));
}

std::string Clip(std::string text) {
    if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
    return text;
}

}  // namespace

StorageFault FileErrorCodeFromErrno(int error) {
    switch (error) {
        case 0:
            return StorageFault::kNone;
        case ENOENT:
            return StorageFault::kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return StorageFault::kBadPath;
        case EMFILE:
        case ENFILE:
            return StorageFault::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
        case ETXTBSY:
            return StorageFault::kAccessDenied;
        case EBADF:
            return StorageFault::kInvalidFile;
        case ESPIPE:
        case EOVERFLOW:
            return StorageFault::kBadSeek;
        case EIO:
        case ENXIO:
        case ENODEV:
            return StorageFault::kHardIo;
        case EBUSY:
            return StorageFault::kSharingViolation;
        case ENOLCK:
        case EDEADLK:
            return StorageFault::kLockViolation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return StorageFault::kDiskFull;
        default:
            return StorageFault::kGeneric;
    }
}

const char* FileErrorCauseText(StorageFault code) {
    switch (code) {
        case StorageFault::kDiskFull:
            return "Disk Full";
        case StorageFault::kHardIo:
            return "IO Error";
        default:
            return "Error";
    }
}

CDiskFile::CDiskFile() = default;

CDiskFile::~CDiskFile() {
    Close();
}

std::string CDiskFile::GetErrorText() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_errorText;
}

std::string CDiskFile::WithUnfinishedSuffix(const std::string& path) {
    constexpr size_t kMaxComponent = 255;  // NAME_MAX of the usual file systems
    const size_t suffix = std::strlen(kUnfinishedSuffix);
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(path).substr(start);
    if (name.size() + suffix <= kMaxComponent) return path + kUnfinishedSuffix;
    // FNV-1a, 64 bits: the same on every run and every machine.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char tag[18];
    std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
    size_t keep = kMaxComponent - suffix - (sizeof tag - 1);
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return path.substr(0, start) + std::string(name.substr(0, keep)) + tag + kUnfinishedSuffix;
}

std::string CDiskFile::GetCurrentName() const {
    return m_withSuffix ? WithUnfinishedSuffix(m_relativeName) : m_relativeName;
}

std::string CDiskFile::GetCurrentPath() const {
    return m_withSuffix ? GetUnfinishedPath() : m_fullPath;
}

std::string CDiskFile::GetCurrentPathLocked() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return GetCurrentPath();
}

void CDiskFile::SetFolder(const std::string& folder) {
    std::string path = JoinPath(folder, m_relativeName);
    if (path != m_fullPath) m_sectorSize = 0;  // another volume, perhaps
    m_fullPath = std::move(path);
}

bool CDiskFile::IsOpen() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_open;
}

bool CDiskFile::IsOpenForWriting() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_open && !m_readOnly;
}

int CDiskFile::OpenHandle(const std::string& path, platform::FileOpenMode mode, bool direct) {
    int error = 0;
    {
        std::unique_lock<std::shared_mutex> handle(m_handleLock);
        error = m_file.Open(path, mode, direct);
    }
    if ((error == EMFILE || error == ENFILE) && Cache().CloseIdle(kHandlesFreedOnRetry) > 0) {
        std::unique_lock<std::shared_mutex> handle(m_handleLock);
        error = m_file.Open(path, mode, direct);
    }
    if (error == 0) Cache().NoteOpened(this);
    return error;
}

bool CDiskFile::AttachHandle() {
    if (!m_open) return false;
    if (m_file.IsOpen()) return true;
    // A file removed behind our back is not made again empty: its data is gone,
    // and the file is missed as at any other time.
    const auto mode =
        m_readOnly ? platform::FileOpenMode::Read : platform::FileOpenMode::ReadWriteExisting;
    if (int error = OpenHandle(m_openPath, mode, m_direct)) {
        RecordErrno(FileOperation::kOpen, error);
        return false;
    }
    return true;
}

void CDiskFile::CloseForCache() {
    // Unpinned: no thread holds or waits for the handle, and a pin waits for
    // this to end. Nothing was left unwritten in it.
    m_file.Close();
}

void CDiskFile::ReleaseHandle() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    COpenFileCache::CPin pin(Cache(), this);
    std::unique_lock<std::shared_mutex> handle(m_handleLock);
    if (!m_file.IsOpen()) return;
    m_file.Close();
    Cache().NoteClosed(this);
}

int64_t CDiskFile::RoundDownToSector(int64_t x) const {
    const int64_t s = m_sectorSize > 0 ? m_sectorSize : 1;
    return x / s * s;
}

int64_t CDiskFile::RoundUpToSector(int64_t x) const {
    const int64_t s = m_sectorSize > 0 ? m_sectorSize : 1;
    return x % s == 0 ? x : (x / s + 1) * s;
}

void CDiskFile::RecordErrno(FileOperation operation, int error, const std::string& prefix) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_failure.store(Failure{FileErrorCodeFromErrno(error), operation}, std::memory_order_relaxed);
    m_errorText = Clip(prefix + ErrnoText(error) + ": " + GetCurrentPath());
}

void CDiskFile::RecordError(FileOperation operation, const std::string& text) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_failure.store(Failure{StorageFault::kGeneric, operation}, std::memory_order_relaxed);
    m_errorText = Clip(text);
}

bool CDiskFile::FailIo(FileOperation operation, int error) {
    Close();
    RecordErrno(operation, error);
    return false;
}

bool CDiskFile::QuerySectorSize() {
    // Known for this path already: the volume stays the same.
    if (m_sectorSize > 0) return true;
    const int32_t size = ::GetSectorSize(GetCurrentPath());
    if (size <= 0) {
        RecordError(FileOperation::kQuery,
                    "Cannot read the sector size of the volume of " + GetCurrentPath());
        return false;
    }
    m_sectorSize = size;
    return true;
}

// A file that exists at path must be a plain file of ours: a folder, a
// device or a link in its place is an error, not something to open through.
bool CDiskFile::CheckPathIsFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;  // absent: it will be made
    if (S_ISREG(st.st_mode)) return true;
    RecordErrno(FileOperation::kOpen,
                S_ISDIR(st.st_mode) ? EISDIR : (S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
    return false;
}

bool CDiskFile::OpenRead() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Close();
    m_readOnly = true;
    ClearErrorCode();
    if (!QuerySectorSize()) return false;
    const std::string path = GetCurrentPath();
    if (!StorageSettings::AllocateBeforeDownload() && !FileExists(path)) {
        if (!CheckPathIsFile(path)) return false;
        if (int error = platform::CreateEmptyFile(path)) {
            RecordErrno(FileOperation::kOpen, error);
            return false;
        }
    }
    const bool direct = !StorageSettings::EnableSystemCache();
    COpenFileCache::CPin pin(Cache(), this);
    if (int error = OpenHandle(path, platform::FileOpenMode::Read, direct)) {
        RecordErrno(FileOperation::kOpen, error);
        return false;
    }
    m_open = true;
    m_direct = m_file.IsDirect();
    m_openPath = path;
    int64_t length = 0;
    if (int error = m_file.GetLength(&length)) return FailIo(FileOperation::kQuery, error);
    m_writtenExtent.store(length, std::memory_order_relaxed);
    m_queuedExtent.store(0, std::memory_order_relaxed);
    return true;
}

bool CDiskFile::OpenWrite() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_size == 0) {
        // Nothing to keep open: the file only has to exist, empty.
        Close();
        ClearErrorCode();
        if (int error = platform::CreateEmptyFile(GetCurrentPath())) {
            RecordErrno(FileOperation::kOpen, error);
            return false;
        }
        return true;
    }
    Close();
    m_readOnly = false;
    ClearErrorCode();
    if (!QuerySectorSize()) return false;
    const bool direct = !StorageSettings::EnableSystemCache();
    COpenFileCache::CPin pin(Cache(), this);
    const std::string path = GetCurrentPath();
    if (int error = OpenHandle(path, platform::FileOpenMode::ReadWrite, direct)) {
        RecordErrno(FileOperation::kOpen, error);
        return false;
    }
    m_open = true;
    m_direct = m_file.IsDirect();
    m_openPath = path;
    int64_t length = 0;
    if (int error = m_file.GetLength(&length)) return FailIo(FileOperation::kQuery, error);
    m_writtenExtent.store(length, std::memory_order_relaxed);
    m_queuedExtent.store(0, std::memory_order_relaxed);
    // A failure to extend (a full disk when allocating) is kept on the file;
    // the file is open all the same and its writes will tell. Exactly its
    // size: its last sector, where the file ends inside one, is written
    // through the page cache (WriteSectors), so no write takes it further.
    if (int error = SetHandleLength(m_size)) RecordErrno(FileOperation::kResize, error);
    return true;
}

bool CDiskFile::Reopen() {
    if (IsSkipped()) return false;
    return OpenRead() || OpenWrite();
}

void CDiskFile::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open) return;
    COpenFileCache::CPin pin(Cache(), this);
    if (!m_readOnly && !StorageSettings::AllocateBeforeDownload() && AttachHandle()) {
        // Back to the written part, never past the file's own size: a file
        // that is complete on disk then has exactly its length.
        const int64_t keep = std::max<int64_t>(
            std::min(RoundUpToSector(m_writtenExtent.load(std::memory_order_relaxed)), m_size), 0);
        // A cut to the length it has already would still read its last block.
        int64_t length = -1;
        if (m_file.GetLength(&length) != 0 || length != keep) {
            if (int error = m_file.SetLength(keep, false)) {
                RecordErrno(FileOperation::kResize, error);
            }
        }
    }
    {
        std::unique_lock<std::shared_mutex> handle(m_handleLock);
        if (m_file.IsOpen()) {
            if (int error = m_file.Close()) RecordErrno(FileOperation::kClose, error);
            Cache().NoteClosed(this);
        }
        m_open = false;
    }
    EdgeSectors().ForgetFile(this);
    ClearErrorCode();
    m_lastWriteTime = static_cast<int64_t>(GetFileModifiedTime(GetCurrentPath()));
}

int CDiskFile::SetHandleLength(int64_t length) {
    // A cut zeroes what lies beyond it, kept edge sectors included.
    if (length < m_writtenExtent.load(std::memory_order_relaxed)) EdgeSectors().ForgetFile(this);
    const int error = m_file.SetLength(length, StorageSettings::AllocateBeforeDownload());
    // Nothing is written beyond the end of the file.
    if (error == 0 && length < m_writtenExtent.load(std::memory_order_relaxed)) {
        m_writtenExtent.store(length, std::memory_order_relaxed);
    }
    if (error == 0 && length < m_queuedExtent.load(std::memory_order_relaxed)) {
        m_queuedExtent.store(length, std::memory_order_relaxed);
    }
    return error;
}

int CDiskFile::ReadAt(void* buffer, size_t n, int64_t offset, size_t* done) {
    int error = m_file.ReadAt(buffer, n, offset, done);
    // A file system that takes direct opens but not this transfer: go on
    // through the page cache, also after the handle is opened again.
    if (error == EINVAL && m_file.IsDirect() && m_file.StopDirectIo() == 0) {
        m_direct = false;
        error = m_file.ReadAt(buffer, n, offset, done);
    }
    return error;
}

int CDiskFile::WriteAt(const void* buffer, size_t n, int64_t offset) {
    int error = m_file.WriteAt(buffer, n, offset);
    if (error == EINVAL && m_file.IsDirect() && m_file.StopDirectIo() == 0) {
        m_direct = false;
        error = m_file.WriteAt(buffer, n, offset);
    }
    return error;
}

template <typename Transfer>
bool CDiskFile::ThroughArena(FileOperation operation, int64_t total, Transfer transfer) {
    CIoBufferPool& pool = GetIoBufferPool();
    const int64_t chunk = pool.GetReservedSize() / m_sectorSize * m_sectorSize;
    for (int64_t done = 0; done < total;) {
        const int64_t n = std::min(chunk, total - done);
        CIoBlockGuard block(pool, static_cast<int32_t>(n));
        if (n <= 0 || !block) return FailOutOfMemory(operation);
        if (!transfer(block.Data(), done, n)) return false;
        done += n;
    }
    return true;
}

bool CDiskFile::FailOutOfMemory(FileOperation operation) {
    Close();
    RecordError(operation, "Out of memory for a disk buffer");
    return false;
}

bool CDiskFile::EnsureBounce(FileOperation operation) {
    m_bounce = ThreadBounce(static_cast<size_t>(m_sectorSize));
    return m_bounce ? true : FailOutOfMemory(operation);
}

bool CDiskFile::ReadSector(uint8_t* into, int64_t sectorOffset, int64_t fileLength,
                           const char* shortText) {
    const auto s = static_cast<size_t>(m_sectorSize);
    size_t got = 0;
    if (int error = ReadAt(into, s, sectorOffset, &got)) return FailIo(FileOperation::kRead, error);
    if (got < s) {
        // Only the sector in which the file ends may come back short.
        if (sectorOffset + static_cast<int64_t>(got) != fileLength) {
            RecordError(FileOperation::kRead, shortText);
            return false;
        }
        std::memset(into + got, 0, s - got);
    }
    return true;
}

// Copies data to the destination, or compares them in compare mode.
bool CDiskFile::TransferIn(uint8_t* destination, const uint8_t* data, size_t n, bool compare) {
    if (compare) return std::memcmp(destination, data, n) == 0;
    std::memcpy(destination, data, n);
    return true;
}

bool CDiskFile::Read(void* destination, int64_t offset, int32_t length) {
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (IsSkipped()) return false;
    if (length == 0) return true;
    if (length < 0 || offset < 0 || !m_open) return false;
    // Declared after the lock: released before it, whether or not it is held.
    COpenFileCache::CPin pin(Cache(), this);
    if (!AttachHandle()) return false;
    if (!m_file.IsDirect()) {
        // The copy out of the page cache is most of a read's time: made
        // without the lock, it goes on beside other threads' reads.
        std::shared_lock<std::shared_mutex> handle(m_handleLock);
        guard.unlock();
        if (ReadCached(destination, offset, length)) return true;
        handle.unlock();
        // Again under the lock, which records why it failed.
        guard.lock();
        if (IsSkipped() || !AttachHandle()) return false;
    }
    return ReadAligned(static_cast<uint8_t*>(destination), offset, length, false);
}

bool CDiskFile::ReadIfCached(void* destination, int64_t offset, int32_t length) {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (IsSkipped() || length <= 0 || offset < 0 || !m_open) return false;
        if (offset + length > m_writtenExtent.load(std::memory_order_relaxed)) return false;
        path = m_openPath;
    }
    platform::CFileHandle cached;
    if (cached.Open(path, platform::FileOpenMode::Read, false) != 0) return false;
    size_t got = 0;
    return cached.ReadAtIfCached(destination, static_cast<size_t>(length), offset, &got) == 0 &&
           got == static_cast<size_t>(length);
}

bool CDiskFile::ReadCached(void* destination, int64_t offset, int32_t length) {
    const int64_t end = offset + length;
    if (!m_file.IsOpen() || end > m_writtenExtent.load(std::memory_order_relaxed)) return false;
    int64_t fileLength = 0;
    if (m_file.GetLength(&fileLength) != 0 || end > fileLength) return false;
    size_t got = 0;
    return m_file.ReadAt(destination, static_cast<size_t>(length), offset, &got) == 0 &&
           got == static_cast<size_t>(length);
}

bool CDiskFile::ReadAligned(uint8_t* destination, int64_t offset, int32_t length, bool compare,
                            int64_t knownLength) {
    if (!m_file.IsOpen()) return false;
    const int64_t end = offset + length;
    if (end > m_writtenExtent.load(std::memory_order_relaxed)) return false;
    int64_t fileLength = knownLength;
    if (fileLength < 0) {
        if (int error = m_file.GetLength(&fileLength)) return FailIo(FileOperation::kQuery, error);
    }
    if (end > fileLength) {
        RecordError(FileOperation::kRead, "Attempt to read beyond file length");
        return false;
    }
    if (!EnsureBounce(FileOperation::kRead)) return false;
    const int64_t s = m_sectorSize;
    const int64_t first = offset / s;
    const int64_t last = (end - 1) / s;
    const uint8_t* bounce = m_bounce;
    if (first == last) {
        if (!ReadSector(m_bounce, first * s, fileLength, "Disk Read Error")) return false;
        return TransferIn(destination, bounce + offset % s, static_cast<size_t>(length), compare);
    }
    const int64_t head = (s - offset % s) % s;
    const int64_t spanStart = RoundDownToSector(offset);
    const int64_t span = RoundUpToSector(end) - spanStart;
    const bool throughArena =
        compare || (m_file.IsDirect() &&
                    reinterpret_cast<uintptr_t>(destination + head) % kBufferAlignment != 0);
    if (throughArena && span <= GetIoBufferPool().GetReservedSize()) {
        // The bytes are copied out of an arena block anyway: the head and
        // tail sectors come with the middle in one read, not three.
        CIoBlockGuard block(GetIoBufferPool(), static_cast<int32_t>(span));
        if (block) {
            size_t got = 0;
            if (int error = ReadAt(block.Data(), static_cast<size_t>(span), spanStart, &got)) {
                return FailIo(FileOperation::kRead, error);
            }
            // Only the sector in which the file ends may come back short.
            if (spanStart + static_cast<int64_t>(got) < end) {
                RecordError(FileOperation::kRead, "Disk Read Error");
                return false;
            }
            return TransferIn(destination, block.Data() + (offset - spanStart),
                              static_cast<size_t>(length), compare);
        }
    }
    if (head > 0) {
        // The head sector lies wholly inside the file, so it must come back whole.
        if (!ReadSector(m_bounce, RoundDownToSector(offset), -1, "Disk Read Error")) return false;
        if (!TransferIn(destination, bounce + offset % s, static_cast<size_t>(head), compare)) {
            return false;
        }
    }
    const int64_t middle = RoundDownToSector(end) - offset - head;
    if (middle > 0) {
        uint8_t* target = destination + head;
        const bool aligned =
            !m_file.IsDirect() || reinterpret_cast<uintptr_t>(target) % kBufferAlignment == 0;
        if (!compare && aligned) {
            size_t got = 0;
            if (int error = ReadAt(target, static_cast<size_t>(middle), offset + head, &got)) {
                return FailIo(FileOperation::kRead, error);
            }
            if (got < static_cast<size_t>(middle)) {
                RecordError(FileOperation::kRead, "Disk Read Error");
                return false;
            }
        } else {
            // Through blocks of the arena, as many as a range larger than it
            // needs, one at a time.
            const bool ok = ThroughArena(
                FileOperation::kRead, middle, [&](uint8_t* block, int64_t done, int64_t n) {
                    size_t got = 0;
                    if (int error =
                            ReadAt(block, static_cast<size_t>(n), offset + head + done, &got)) {
                        return FailIo(FileOperation::kRead, error);
                    }
                    if (got < static_cast<size_t>(n)) {
                        RecordError(FileOperation::kRead, "Disk Read Error");
                        return false;
                    }
                    return TransferIn(target + done, block, static_cast<size_t>(n), compare);
                });
            if (!ok) return false;
        }
    }
    const int64_t tail = end % s;
    if (tail > 0) {
        if (!ReadSector(m_bounce, RoundDownToSector(end), fileLength, "Disk Read Error")) {
            return false;
        }
        if (!TransferIn(destination + head + middle, bounce, static_cast<size_t>(tail), compare)) {
            return false;
        }
    }
    return true;
}

bool CDiskFile::Write(const void* source, int64_t offset, int32_t length, bool verify) {
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (IsSkipped()) return false;
    if (length == 0) return true;
    if (length < 0 || offset < 0 || !m_open) return false;
    COpenFileCache::CPin pin(Cache(), this);
    if (m_readOnly && !OpenWrite()) return false;
    if (!AttachHandle()) return false;
    int64_t fileLength = 0;
    if (int error = m_file.GetLength(&fileLength)) return FailIo(FileOperation::kQuery, error);
    if (fileLength < m_size && fileLength + kNearCompleteBytes > m_size) {
        // Little is missing: take the full length now and stop cutting back.
        if (int error = SetHandleLength(m_size)) return FailIo(FileOperation::kResize, error);
        fileLength = m_size;
        m_writtenExtent.store(m_size, std::memory_order_relaxed);
    }
    const auto* data = static_cast<const uint8_t*>(source);
    // Inside this call only this object changes the length.
    if (!WriteAligned(data, offset, length, fileLength)) return false;
    if (!verify && !StorageSettings::DiskWriteVerify()) return true;
    // Read back and compare (compare mode never writes to its buffer); a
    // difference is written again, three times at most. The first read-back
    // leaves the file's lock to the next write of the file, which goes on
    // beside it: no other job writes this range meanwhile (the write queue
    // runs jobs whose ranges overlap one after the other), and a
    // neighbour's write of a shared sector keeps these bytes.
    guard.unlock();
    const bool same = MatchesOnDisk(data, offset, length);
    guard.lock();
    if (same) return true;
    if (IsSkipped() || !AttachHandle()) return false;
    if (int error = m_file.GetLength(&fileLength)) return FailIo(FileOperation::kQuery, error);
    auto* expected = const_cast<uint8_t*>(data);
    for (int round = 0; round < kVerifyRounds; ++round) {
        if (round > 0 && ReadAligned(expected, offset, length, true, fileLength)) return true;
        if (!WriteAligned(data, offset, length, fileLength)) return false;
    }
    return ReadAligned(expected, offset, length, true, fileLength);
}

bool CDiskFile::MatchesOnDisk(const uint8_t* expected, int64_t offset, int32_t length) {
    std::shared_lock<std::shared_mutex> handle(m_handleLock);
    if (!m_file.IsOpen()) return false;
    const int64_t end = offset + length;
    CIoBufferPool& pool = GetIoBufferPool();
    const int64_t chunk = pool.GetReservedSize() / m_sectorSize * m_sectorSize;
    for (int64_t at = RoundDownToSector(offset); at < end;) {
        const int64_t n = std::min(chunk, RoundUpToSector(end) - at);
        CIoBlockGuard block(pool, static_cast<int32_t>(n));
        if (n <= 0 || !block) return false;
        size_t got = 0;
        if (m_file.ReadAt(block.Data(), static_cast<size_t>(n), at, &got) != 0) return false;
        // Only the sector in which the file ends may come back short.
        const int64_t from = std::max(offset, at);
        const int64_t to = std::min(end, at + n);
        if (at + static_cast<int64_t>(got) < to) return false;
        if (std::memcmp(block.Data() + (from - at), expected + (from - offset),
                        static_cast<size_t>(to - from)) != 0) {
            return false;
        }
        at += n;
    }
    return true;
}

bool CDiskFile::WriteAligned(const uint8_t* source, int64_t offset, int32_t length,
                             int64_t& fileLength) {
    if (!m_file.IsOpen() || !EnsureBounce(FileOperation::kWrite)) return false;
    const int64_t end = offset + length;
    const int64_t extent = m_writtenExtent.load(std::memory_order_relaxed);
    if (end > fileLength) {
        const int64_t length = std::max(end, std::min(RoundUpToSector(end), m_size));
        if (int error = SetHandleLength(length)) return FailIo(FileOperation::kResize, error);
        fileLength = length;
    }
    if (!WriteSectors(source, offset, length, extent, fileLength)) return false;
    // The extent grows only over bytes that reached the file.
    if (offset > extent) AddFileGrowth(std::max<int64_t>(0, end - extent));
    if (end > m_writtenExtent.load(std::memory_order_relaxed)) {
        m_writtenExtent.store(end, std::memory_order_relaxed);
    }
    return true;
}

bool CDiskFile::FillPartialSector(int64_t sectorOffset, int64_t extent, int64_t fileLength,
                                  uint8_t* into) {
    const auto s = static_cast<size_t>(m_sectorSize);
    if (EdgeSectors().Get(this, sectorOffset, s, into)) return true;
    if (sectorOffset >= extent || sectorOffset >= fileLength) {
        // Nothing was ever written there.
        std::memset(into, 0, s);
        return true;
    }
    return ReadSector(into, sectorOffset, fileLength, "Disk Write Error");
}

bool CDiskFile::WriteSectors(const uint8_t* source, int64_t offset, int32_t length, int64_t extent,
                             int64_t fileLength) {
    const int64_t end = offset + length;
    const int64_t s = m_sectorSize;
    const int64_t spanStart = RoundDownToSector(offset);
    const int64_t spanEnd = RoundUpToSector(end);
    const int64_t span = spanEnd - spanStart;
    // The sectors that the write fills only in part (-1: none); the one
    // sector of a short write is the head.
    const int64_t headSector = offset % s != 0 ? spanStart : -1;
    const int64_t tailSector =
        end % s != 0 && RoundDownToSector(end) != headSector ? RoundDownToSector(end) : -1;
    CEdgeSectors& edges = EdgeSectors();
    if (!m_file.IsDirect()) {
        // Through the page cache the bytes go as they are.
        edges.Forget(this, spanStart, spanEnd);
        if (int error = WriteAt(source, static_cast<size_t>(length), offset)) {
            return FailIo(FileOperation::kWrite, error);
        }
        return true;
    }
    // The last sector of a file that ends inside it goes through the page
    // cache. A direct write would take the file past its size, and the cut
    // back when it is finished makes the file system read that block from
    // the device and start a transaction of its own, once per file.
    const int64_t lastSector = RoundDownToSector(m_size);
    if (m_size % s != 0 && end > lastSector) {
        const int64_t from = std::max(offset, lastSector);
        if (from > offset && !WriteSectors(source, offset, static_cast<int32_t>(from - offset),
                                           extent, fileLength)) {
            return false;
        }
        edges.Forget(this, lastSector, lastSector + 1);
        return WriteThroughCache(source + (from - offset), from, end - from);
    }
    const int64_t head = (s - offset % s) % s;
    const int64_t middle = RoundDownToSector(end) - offset - head;
    const bool sourceAligned = reinterpret_cast<uintptr_t>(source + head) % kBufferAlignment == 0;
    CIoBufferPool& pool = GetIoBufferPool();
    if ((middle <= 0 || !sourceAligned) && span <= pool.GetReservedSize()) {
        // The bytes are copied into an arena block anyway: the partial
        // sectors at the ends join them there, and the span goes in one write.
        CIoBlockGuard block(pool, static_cast<int32_t>(span));
        if (!block) return FailOutOfMemory(FileOperation::kWrite);
        uint8_t* data = block.Data();
        if (headSector >= 0 && !FillPartialSector(headSector, extent, fileLength, data)) {
            return false;
        }
        uint8_t* tail = data + (tailSector - spanStart);
        if (tailSector >= 0 && !FillPartialSector(tailSector, extent, fileLength, tail)) {
            return false;
        }
        std::memcpy(data + (offset - spanStart), source, static_cast<size_t>(length));
        edges.Forget(this, spanStart, spanEnd);
        if (int error = WriteAt(data, static_cast<size_t>(span), spanStart)) {
            return FailIo(FileOperation::kWrite, error);
        }
        if (headSector >= 0) edges.Put(this, headSector, static_cast<size_t>(s), data);
        if (tailSector >= 0) edges.Put(this, tailSector, static_cast<size_t>(s), tail);
        return true;
    }
    // A partial sector: read (or known), patched and written back whole.
    auto patchSector = [&](int64_t sectorOffset, size_t at, const uint8_t* bytes, size_t n) {
        if (!FillPartialSector(sectorOffset, extent, fileLength, m_bounce)) return false;
        std::memcpy(m_bounce + at, bytes, n);
        edges.Forget(this, sectorOffset, sectorOffset + 1);
        if (int error = WriteAt(m_bounce, static_cast<size_t>(s), sectorOffset)) {
            return FailIo(FileOperation::kWrite, error);
        }
        edges.Put(this, sectorOffset, static_cast<size_t>(s), m_bounce);
        return true;
    };
    if (headSector >= 0 && !patchSector(headSector, static_cast<size_t>(offset % s), source,
                                        static_cast<size_t>(std::min<int64_t>(head, length)))) {
        return false;
    }
    if (middle > 0) {
        const uint8_t* from = source + head;
        edges.Forget(this, offset + head, offset + head + middle);
        if (sourceAligned) {
            if (int error = WriteAt(from, static_cast<size_t>(middle), offset + head)) {
                return FailIo(FileOperation::kWrite, error);
            }
        } else {
            const bool ok = ThroughArena(
                FileOperation::kWrite, middle, [&](uint8_t* block, int64_t done, int64_t n) {
                    std::memcpy(block, from + done, static_cast<size_t>(n));
                    if (int error = WriteAt(block, static_cast<size_t>(n), offset + head + done)) {
                        return FailIo(FileOperation::kWrite, error);
                    }
                    return true;
                });
            if (!ok) return false;
        }
    }
    if (tailSector >= 0 &&
        !patchSector(tailSector, 0, source + head + middle, static_cast<size_t>(end % s))) {
        return false;
    }
    return true;
}

bool CDiskFile::WriteThroughCache(const uint8_t* source, int64_t offset, int64_t length) {
    // A handle of its own: the file's is direct. A direct read of the range
    // later writes the page back first, and a sync of either handle takes it.
    platform::CFileHandle cached;
    if (int error = cached.Open(m_file.GetPath(), platform::FileOpenMode::ReadWrite, false)) {
        return FailIo(FileOperation::kOpen, error);
    }
    if (int error = cached.WriteAt(source, static_cast<size_t>(length), offset)) {
        return FailIo(FileOperation::kWrite, error);
    }
    return true;
}

int64_t CDiskFile::GetFileGrowthRate() {
    std::lock_guard<std::mutex> guard(g_growthLock);
    return GrowthMeter().GetRate();
}

void CDiskFile::NoteQueuedWrite(int64_t end) {
    end = std::min(end, m_size);
    if (end > m_queuedExtent.load(std::memory_order_relaxed)) {
        m_queuedExtent.store(end, std::memory_order_relaxed);
    }
}

int64_t CDiskFile::GetGrowthTarget(int32_t requestLength, int64_t offset) const {
    const int64_t extent = std::max(m_writtenExtent.load(std::memory_order_relaxed),
                                    m_queuedExtent.load(std::memory_order_relaxed));
    if (offset <= extent) return offset;
    const int64_t n = requestLength;
    const int64_t step = GetFileGrowthRate() <= 2097152 ? std::max<int64_t>(8 * n, 10485760)
                                                        : std::max<int64_t>(4 * n, 1048576);
    return offset < extent + step ? offset : extent + step;
}

bool CDiskFile::Finish() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_doneBytes != m_size) return true;
    const bool wasOpen = m_open;
    if (GetLength() > m_size) {
        // Complete: exactly its own length, whatever was reserved or padded.
        // Closing cuts a file to its written part already, unless files are
        // allocated ahead.
        Close();
    }
    if (!m_open && GetLength() > m_size) {
        platform::CFileHandle handle;
        int error = handle.Open(GetCurrentPath(), platform::FileOpenMode::ReadWrite, false);
        if (error != 0) {
            RecordErrno(FileOperation::kOpen, error);
        } else if ((error = handle.SetLength(m_size, false)) != 0) {
            RecordErrno(FileOperation::kResize, error);
        }
    }
    if (m_withSuffix && FileExists(GetUnfinishedPath())) {
        Close();
        m_withSuffix = false;
        if (int error = platform::RenameNoReplace(GetUnfinishedPath(), GetPath())) {
            m_withSuffix = true;
            RecordErrno(FileOperation::kRename, error, "Rename failed:");
        } else {
            m_lastWriteTime = static_cast<int64_t>(GetFileModifiedTime(GetPath()));
        }
    }
    if (wasOpen && !m_open) Reopen();
    return true;
}

bool CDiskFile::Flush() {
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (!m_open || m_readOnly) return true;
    // Reopened when the cache closed it: a sync through any handle of the
    // file takes the data written through the others.
    COpenFileCache::CPin pin(Cache(), this);
    if (!AttachHandle()) return false;
    // The handle stays open meanwhile (a close waits for the shared lock);
    // the file's own lock is left to the writes.
    std::shared_lock<std::shared_mutex> handle(m_handleLock);
    guard.unlock();
    const int error = m_file.SyncData();
    handle.unlock();
    if (error != 0) {
        guard.lock();
        RecordErrno(FileOperation::kSync, error);
        return false;
    }
    return true;
}

void CDiskFile::TrimLength() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_open && m_readOnly) OpenWrite();
    if (!m_open) return;
    COpenFileCache::CPin pin(Cache(), this);
    if (!AttachHandle()) return;
    int64_t length = 0;
    if (int error = m_file.GetLength(&length)) {
        RecordErrno(FileOperation::kQuery, error);
        return;
    }
    if (length > m_size) {
        if (int error = SetHandleLength(RoundUpToSector(m_size))) {
            RecordErrno(FileOperation::kResize, error);
        }
    }
}

bool CDiskFile::IsLengthValid() {
    const int64_t length = GetLength();
    if (length <= m_size) return true;
    if (!QuerySectorSize()) return false;
    return length <= RoundUpToSector(m_size);
}

int64_t CDiskFile::GetLength() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open) return static_cast<int64_t>(GetFileSize64(GetCurrentPath()));
    COpenFileCache::CPin pin(Cache(), this);
    // A handle the cache closed is not opened for this: the name tells.
    if (!m_file.IsOpen()) return static_cast<int64_t>(GetFileSize64(m_openPath));
    int64_t length = 0;
    if (int error = m_file.GetLength(&length)) {
        RecordErrno(FileOperation::kQuery, error);
        return 0;
    }
    return length;
}

bool CDiskFile::SetLength(int64_t length) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_open) return false;
    COpenFileCache::CPin pin(Cache(), this);
    if (!AttachHandle()) return false;
    if (int error = SetHandleLength(length)) {
        RecordErrno(FileOperation::kResize, error);
        return false;
    }
    return true;
}

int32_t CDiskFile::GetProgress() const {
    if (m_size <= 0) return FileExists(GetCurrentPath()) ? 1000 : 0;
    return static_cast<int32_t>(m_doneBytes * 1000 / m_size);
}

bool CDiskFile::ReconcileUnfinishedName(const std::set<std::string>& othersPaths) {
    if (m_size <= 0) {
        m_withSuffix = false;
        return true;
    }
    const std::string plain = GetPath();
    const std::string unfinished = GetUnfinishedPath();
    const bool plainOwn = othersPaths.count(plain) == 0;
    const bool unfinishedOwn = othersPaths.count(unfinished) == 0;
    if (!plainOwn || !unfinishedOwn) {
        // Whatever lies under the other file's name is its data, not ours.
        if (plainOwn) m_withSuffix = false;
        if (unfinishedOwn) m_withSuffix = true;
        return true;
    }
    const bool plainExists = FileExists(plain);
    const bool plainHoldsData = plainExists && GetFileSize64(plain) != 0;
    const bool unfinishedExists = FileExists(unfinished);
    const bool unfinishedHoldsData = unfinishedExists && GetFileSize64(unfinished) != 0;
    if (StorageSettings::UnfinishedAddExtension()) {
        m_withSuffix = true;
        if (!plainExists) return true;
        if (!plainHoldsData) {
            // It will be made again under the unfinished name.
            DeleteFileSafe(plain);
            return true;
        }
        // Data under the plain name is used where it is.
        m_withSuffix = false;
        if (unfinishedExists && !unfinishedHoldsData) DeleteFileSafe(unfinished);
        return true;
    }
    m_withSuffix = false;
    if (unfinishedExists && !unfinishedHoldsData) DeleteFileSafe(unfinished);
    if (plainHoldsData || !unfinishedHoldsData) return true;
    if (plainExists) DeleteFileSafe(plain);
    if (int error = platform::RenameNoReplace(unfinished, plain)) {
        // Keep using the data where it is.
        m_withSuffix = true;
        RecordErrno(FileOperation::kRename, error, "Rename failed:");
        return false;
    }
    return true;
}
