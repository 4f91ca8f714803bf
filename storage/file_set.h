#pragma once
// The list of a torrent's files, in torrent order: built from the metainfo or
// from the task's status file, placed under the save location, prepared on
// disk, and used to turn a range of the torrent's byte stream into per-file
// segments for reads, writes, progress and the wanted-range tests.
//
// Every name from outside (torrent, status file) passes the path sanitiser;
// files are refused rather than placed outside the save location.
//
// Engine thread only, except WriteRange, which the disk-write worker calls
// too; the list must not change while writes of this set are queued.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/fault_log.h"
#include "core/xml_document.h"
#include "storage/disk_file.h"

class CBencodeMap;
class IStorageOwner;

// One piece of a mapped range.
struct FileSegment {
    CDiskFile* file;
    int64_t offset;  // in the file
    int32_t length;
};

class CFileSet {
public:
    CFileSet();
    ~CFileSet();
    CFileSet(const CFileSet&) = delete;
    CFileSet& operator=(const CFileSet&) = delete;

    // Who is told about files that cannot be prepared; may stay null.
    void SetOwner(IStorageOwner* owner) { m_owner = owner; }

    // Replaces the files from the metainfo. False (and no files) without a
    // name, or when a length is negative or the lengths overflow together.
    // The files (of this and the other loaders) are placed below the save
    // location at once when one is set. Names that clash are numbered; with
    // `keepUnfinishedNamesApart` off only the real names are kept apart (as
    // file lists were written before the unfinished names were).
    bool LoadFromMetainfo(const CBencodeMap& metainfo, bool keepUnfinishedNamesApart = true);
    // Re-reads the base name and every relative name with another code page.
    void ReloadNames(const CBencodeMap& metainfo, uint32_t codePage);
    // Replaces the files from the status file's `FileList` element. False
    // (and no files) when the entries do not follow on from each other.
    bool ReadFileList(XmlNode fileList);
    // Fills the `FileList` element. Always true.
    bool WriteFileList(CXmlDocument& document, XmlNode fileList) const;
    // A file record without metainfo (the torrent maker): appended after the
    // last file. A set of one file is a single-file torrent.
    CDiskFile* AppendFile(const std::string& relativeName, int64_t size);

    // For a single-file torrent the file's full path (its name follows the
    // location), otherwise the folder that holds the files.
    void SetSaveLocation(const std::string& location);
    const std::string& GetSaveLocation() const { return m_saveLocation; }
    // The folder the files lie in.
    std::string GetFolder() const;
    const std::string& GetBaseName() const { return m_baseName; }
    bool IsSingleFile() const { return m_standAlone; }
    int64_t GetTotalLength() const;
    int32_t GetFileCount() const { return static_cast<int32_t>(m_files.size()); }
    // The caller keeps i inside 0..count-1.
    CDiskFile* GetFile(int32_t i) const { return m_files[static_cast<size_t>(i)].get(); }

    // Gives file `index` the first numbered name ("x (1).bin", "x (2).bin" …)
    // that no other file of the set uses, under its plain or unfinished name,
    // and that `taken` (asked with full paths, both names) leaves free: the
    // path belongs to another task. A single file's save location follows
    // the name. Files must be closed. Returns the new relative name.
    std::string RenameAside(int32_t index, const std::function<bool(const std::string&)>& taken);
    // `name` is `original` numbered as the clash rules number names.
    static bool IsNumberedName(const std::string& name, const std::string& original);

    // The top folder of a multi-file torrent, named after it, is a link out
    // of the folder it sits in: no file is placed through it.
    bool IsFolderRedirected() const;

    // The unfinished-suffix decision for every file, once per save location.
    void PrepareFileNames();
    // Makes the folder and prepares every file (checks its path, opens it,
    // sets its length, and gives its handle back); the first failure closes
    // all files again.
    bool PrepareFiles();
    bool PrepareFile(int32_t index);
    bool AreFilesOpen() const { return m_filesOpen; }
    // Forgets both preparation steps (the storage closed the files).
    void ClearPreparedFlags();
    void CloseFiles();

    // The files' segments of a torrent range; files of size 0 never appear.
    void MapRange(int64_t offset, int64_t length, std::vector<FileSegment>& segments) const;
    // Every segment is tried; true only when all succeed.
    bool ReadRange(void* destination, int64_t offset, int32_t length) const;
    // The range from the page cache when all of it is there (see
    // CDiskFile::ReadIfCached); false otherwise, with nothing recorded.
    bool ReadRangeIfCached(void* destination, int64_t offset, int32_t length) const;
    bool WriteRange(const void* source, int64_t offset, int32_t length, bool verify) const;
    // A write of the range is queued (each file it touches will grow that far).
    void NoteQueuedWrite(int64_t offset, int64_t length) const;
    // The first and last index of the files (of non-zero size) that the
    // range lies in; -1 for both when none.
    void GetFileSpan(int64_t offset, int64_t length, int32_t& first, int32_t& last) const;
    // The highest file priority of the range; -1 when it touches no file.
    int32_t GetMaxPriority(int64_t offset, int64_t length) const;
    // No file of the range is skipped.
    bool IsRangeFullyWanted(int64_t offset, int64_t length) const;
    // Every file of the range is skipped. A file in error is still wanted:
    // what it lacks is still missing, and the task must not look done.
    bool IsRangeUnwanted(int64_t offset, int64_t length) const;
    // Some file of the range holds an error.
    bool HasErrorInRange(int64_t offset, int64_t length) const;
    bool AnyFileInError() const;
    // Every wanted file of the range is written at least to the segment's end.
    bool IsRangeAllocated(int64_t offset, int64_t length) const;
    // Done bytes of the range's files; a file that becomes complete is finished.
    void AddCompletedBytes(int64_t offset, int64_t length);
    void SubtractCompletedBytes(int64_t offset, int64_t length);
    // Files open for writing go back to reading (after a flush).
    void ReopenReadOnly();

    bool AnyFileExists() const;
    bool AnyFileMissing() const;
    bool AnyFileChanged() const;
    // Where a piece about to be written at `offset` should go so that files
    // grow from their start.
    int64_t GetGrowthTarget(int64_t offset, int32_t pieceLength) const;
    void DeleteFiles();

private:
    // Makes names that clash (the same path twice, or a file where another
    // file needs a folder) unique; with `unfinishedNamesToo` a file's
    // unfinished name (and its shortened form) counts as one of its names.
    void MakeNamesUnique(bool unfinishedNamesToo);
    // Per file, the paths it must leave alone: those another file may use
    // too (only where names were kept from an older file list), unless this
    // file is the only one using it now.
    std::vector<std::set<std::string>> OthersPaths() const;
    // Gives every file its path below the save location (none while it is
    // unset); a single file's name follows the location.
    void PlaceFiles();
    // The folder of the files with its links resolved, once for a pass over
    // many files; empty when it is redirected or cannot be resolved (then no
    // file lies inside it).
    std::string ResolvedFolder() const;
    bool IsInsideFolder(const CDiskFile& file, const std::string& resolvedFolder) const;
    bool PrepareFileIn(int32_t index, const std::string& resolvedFolder);
    template <typename Test>
    bool AnyFileInRange(int64_t offset, int64_t length, Test test) const;
    void Tell(const std::string& text) const;

    std::string m_baseName;
    // A file stored under another name than the torrent's, told once.
    CFaultLog m_faults;
    bool m_standAlone = true;
    std::vector<std::unique_ptr<CDiskFile>> m_files;
    std::string m_saveLocation;
    bool m_namesPrepared = false;
    bool m_filesOpen = false;
    IStorageOwner* m_owner = nullptr;
};
