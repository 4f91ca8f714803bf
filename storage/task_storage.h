#pragma once
// What a task needs of its piece storage (the torrent storage with its piece
// store and file set): the metainfo passes, the figures, the files, the hash
// check and the resume data. CTorrentStorage implements it; the engine's
// tests use a small fake. Engine thread only. While a hash check's thread
// owns the store, the storage answers every call itself (the figures are
// those taken when the check started), so no caller asks who owns it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/xml_document.h"
#include "storage/storage_fault.h"

class CBencodeMap;

// One file of a task as the task's own operations (deleting files, skipping
// files) see it.
struct TaskFileInfo {
    std::string path;      // full path on disk, with the unfinished suffix while it has one
    int64_t size = 0;      // in the torrent
    int32_t priority = 0;  // -1 not downloaded, 0 normal, 1 high, 2 very high
    // What the file list of the detail view shows.
    int32_t progress = 0;       // per mille held by verified pieces
    std::string currentName{};  // the name with the unfinished suffix while it has one
    bool open = false;
    bool readOnly = false;  // open for reading only
    StorageFault errorCode = StorageFault::kNone;
    std::string errorText{};
    // What the task property sheet shows besides.
    std::string relativeName{};  // in the torrent, "/"-separated
    int64_t doneBytes = 0;       // held by verified pieces
    int64_t lastWriteTime = 0;   // as the status file keeps it (seconds since 1970)
};

class ITaskStorage {
public:
    virtual ~ITaskStorage() = default;

    // --- metainfo ---
    // Builds the geometry, the piece hashes and (with rebuild) the file list
    // from the metainfo; on failure the task's error code is set.
    virtual bool InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) = 0;
    // Re-reads the base name and the file names with another code page.
    virtual void ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) = 0;
    // The torrent's name (file of a single-file torrent, else the root folder).
    virtual std::string GetBaseName() const = 0;
    virtual bool IsSingleFile() = 0;

    // --- figures (meaningful once the geometry is known) ---
    virtual bool IsGeometryKnown() = 0;
    // The sizes the download list saved: the three sizes below and the
    // progress answer them until the geometry is known.
    virtual void SetCachedSizes(int64_t left, int64_t total, int64_t selected) = 0;
    virtual int64_t GetTotalLength() = 0;
    virtual int64_t GetLeftBytes() = 0;
    virtual int64_t GetSelectedBytes() = 0;
    virtual int32_t GetPieceLength() = 0;
    virtual int32_t GetPieceCount() const = 0;
    virtual int32_t GetMissingPieceCount() = 0;
    // Per mille: the hashing progress while a check runs, else the share of
    // the wanted data present. May be negative (no progress).
    virtual int32_t GetProgress() const = 0;
    // Percent of the pieces the connected peers have (0 while closed).
    virtual int32_t GetAvailability() = 0;
    // The fault of the last file found in error, with its operation and
    // file; no fault when there is none.
    virtual FileFault GetFileFault() = 0;
    // The hashes came grouped ("pieces_compact").
    virtual bool IsGrouped() = 0;
    // Every piece's 20-byte hash, concatenated.
    virtual std::string GetPieceHashes() const = 0;

    // --- files ---
    virtual void SetSaveLocation(const std::string& path) = 0;
    virtual bool Open() = 0;
    // Waits for the store's pending hash and write jobs, flushes the cache and
    // closes the files.
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    // Waits for the store's writes, flushes every file and reopens it read-only.
    virtual void FlushFiles() = 0;
    // Over the wanted files of non-zero size.
    virtual bool AnyFileExists() = 0;
    virtual bool AnyFileMissing() = 0;
    virtual bool AnyFileChanged() = 0;
    virtual void SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) = 0;
    virtual std::vector<TaskFileInfo> GetFiles() = 0;
    // Numbers file `index` aside (CFileSet::RenameAside) while the files are
    // closed; the new relative name, empty when it was not renamed.
    virtual std::string RenameFileAside(int32_t /*index*/,
                                        const std::function<bool(const std::string&)>& /*taken*/) {
        return {};
    }

    // --- pieces ---
    virtual void MarkAllPiecesHave(bool verified) = 0;
    // True when any piece is had unchecked now.
    virtual bool MarkHavePiecesUnchecked() = 0;
    // The storage upkeep of a running task (pending verifications, hash and
    // write results).
    virtual void Tick() = 0;
    // Writes the record of verified pieces when a piece has waited for it
    // long enough; the engine asks every tick, so a burst's tail is not left
    // for the next storage result.
    virtual void WriteDueRecords() {}

    // --- hash check ---
    // Starts the check thread; its end is noticed through IsChecking (and a
    // posted notice to the engine).
    virtual bool StartHashCheck() = 0;
    virtual bool IsChecking() const = 0;
    // The last check ended before it went through every piece (stopped, or
    // a file could not be read).
    virtual bool WasHashCheckAborted() const { return false; }
    // Asks a running check to abort and waits until its thread has ended.
    virtual void StopHashCheck() = 0;

    // --- resume data (the status file) ---
    // Reads FileList and BitFieldStatus while the geometry is not known yet;
    // false when the file list does not fit the torrent's metainfo, or there
    // is none (the torrent does not load).
    virtual bool LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                                const CBencodeMap* metainfo) = 0;
    // Bytes of the pieces that load took from the record of pieces verified
    // after the status file was written: downloaded, but not in its totals.
    virtual int64_t GetReplayedBytes() { return 0; }
    // Flushes the open writable files, then appends FileList and
    // BitFieldStatus; false when a part could not be written.
    virtual bool SaveResumeData(CXmlDocument& document, XmlNode root) = 0;
    // Writes the status document atomically to path, keeping the previous
    // file as ".bak"; the storage's own bookkeeping of what the file covers
    // follows.
    virtual bool WriteStatusFile(const CXmlDocument& document, const std::string& path) = 0;
};
