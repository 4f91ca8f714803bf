#pragma once
// The torrent maker's task: a CTask whose storage lays out and hashes the
// source and which writes a new .torrent instead of downloading.
//
// The source is a file, a folder (scanned recursively, Thumbs.db left out,
// an empty folder kept as a zero-length entry) or a chat-room name. Prepare
// gives the storage its geometry and starts the hash build on the storage's
// hash-check thread; when the task manager's tick sees the build end,
// OnHashCheckFinished writes the metainfo and closes the storage, and the
// engine notice then adds the written torrent as a paused seed.
//
// Sources are only ever read: the files are opened read-only, each size is
// taken once when the file is listed, nothing in the source is created,
// renamed or cut. Only regular files are listed; FIFOs, sockets, devices and
// folders reached again through a link (a loop) are skipped.
//
// Engine thread only, except the hash build on its thread.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/task.h"
#include "engine/ui_services.h"

class CFileSet;

// What the maker sheet hands the torrent maker.
struct TorrentMakerOptions {
    std::string source;     // file or folder
    std::string target;     // the .torrent to write; empty: beside the source
    std::string tracker;    // announce URL
    int32_t pieceSize = 0;  // bytes; 0 = chosen from the total size
    std::string comment;
    bool overwrite = false;  // the caller agreed to replace an existing target
};

class CMakerTask : public CTask {
public:
    // One entry of the torrent's file list.
    struct SourceFile {
        std::string relativePath;  // "/"-separated; ends with "/" for an empty folder
        int64_t size = 0;
    };

    explicit CMakerTask(ITaskHost* host = nullptr);
    ~CMakerTask() override;

    // Single-file source: false (nothing listed) when the path is not an
    // existing regular file.
    bool AddFile(const std::string& path);
    // Folder source: false when the path is not an existing folder. A folder
    // with nothing to list still gives one empty-folder entry.
    bool AddFolder(const std::string& folder);
    // Chat-room source: the room's name; no files, no hashing.
    void SetChatRoom(const std::string& name);
    void SetComment(const std::string& text);
    void SetPublisher(const std::string& name);
    void SetPublisherUrl(const std::string& url);
    // Bytes; 0 = chosen from the total length.
    void SetPieceSize(int32_t bytes) { m_pieceSize = bytes; }
    int32_t GetPieceSize() const { return m_pieceSize; }
    // The caller agreed to replace an existing file at the torrent path.
    void SetOverwrite(bool overwrite) { m_overwrite = overwrite; }

    const std::vector<SourceFile>& GetSourceFiles() const { return m_files; }
    bool IsSingleFileSource() const { return m_singleFile; }
    // What the last failed step said; empty after success.
    const std::string& GetLastError() const { return m_lastError; }

    // Offsets, piece size and storage geometry; opens the source read-only
    // and starts the hash build. False (with GetLastError) when nothing was
    // started.
    bool Prepare();
    // Builds the metainfo and writes it atomically to the torrent path. False
    // (with GetLastError) when the hashing did not complete, the target
    // exists and overwriting was not agreed, or the write failed.
    bool WriteTorrent();
    // The bencoded metainfo as WriteTorrent would write it; empty when the
    // piece hashes are missing.
    std::string BuildMetainfo();
    // The hash build ended: writes the torrent, then closes the storage.
    void OnHashCheckFinished() override;

    // The torrent was written and has not been handed to the add yet.
    bool TakeWrittenTorrent();
    bool WasWritten() const { return m_written; }
    // The 20-byte info hash of the metainfo built last.
    const std::string& GetMadeInfoHash() const { return m_madeInfoHash; }

    // The piece size for a total length when none was chosen.
    static int32_t ChoosePieceSize(int64_t totalLength);
    // The components of a relative path, as "path" lists them: an
    // empty-folder entry ("a/") ends with an empty component.
    static std::vector<std::string> SplitRelativePath(const std::string& path);

private:
    void ScanFolder(const std::string& folder, std::set<std::pair<uint64_t, uint64_t>>& ancestors);
    void AddFolderFile(const std::string& fullPath, int64_t size);
    CFileSet* GetFileSet();
    bool Fail(const std::string& text);

    std::vector<SourceFile> m_files;
    std::string m_sourceFolder;  // folder source only
    bool m_singleFile = false;
    int32_t m_pieceSize = 0;
    bool m_overwrite = false;
    bool m_hashing = false;
    bool m_hashed = false;
    bool m_written = false;
    bool m_handedOver = false;
    std::string m_lastError;
    std::string m_madeInfoHash;
};

// The options a make starts with when nothing asks: automatic piece size,
// the last tracker used, no comment.
TorrentMakerOptions DefaultMakerOptions(const std::string& source, const std::string& target);

// Makes room for a new make: false while one is hashing; else the last
// maker task goes.
bool ClearIdleMakerTask();

// Creates the maker task from the options, registers it with the task manager
// and starts hashing; false when nothing was started (the reason is shown).
bool StartTorrentMaker(const TorrentMakerOptions& options);

// The maker task's hashing ended: the made torrent goes to the add flow as
// its own way in (AddTorrentParams::Made).
void OnMakerHashingEnded(CTask& maker);

// At most maxBytes of the text, cut at a whole UTF-8 character, with "..."
// appended when anything was cut.
std::string CutForDisplay(const std::string& text, size_t maxBytes);
