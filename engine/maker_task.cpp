/*
 * Makes a torrent from a file or folder on disk. StartTorrentMaker gives a CMakerTask its source
 * and options, Prepare puts the files into the storage and starts the hashing, and the task
 * manager takes the task. When the hashing ends, OnHashCheckFinished builds and writes the
 * torrent, and OnMakerHashingEnded hands it once to the add flow. The order of m_files counts
 * throughout, as the pieces are hashed over the files in that order. The flags m_hashing,
 * m_hashed, m_written and m_handedOver mark how far a make has come.
 */
#include "engine/maker_task.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/add_flow.h"
#include "engine/task_manager.h"
#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "storage/file_set.h"
#include "storage/torrent_storage.h"

namespace {

constexpr const char* kCreatedBy = "Halvern/1.1";
constexpr const char* kRoomOnly = "by Halvern 1.1";
constexpr int64_t kMiB = 1024 * 1024;
// Longest name a log line shows of a source.
constexpr size_t kShownNameBytes = 120;

// A listed entry's identity, to tell a folder met again through a link.
using NodeId = std::pair<uint64_t, uint64_t>;

// An inode number is unique only within its file system, so the device goes with it.
NodeId IdOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Both the plain key and its ".utf-8" twin. Names here are in the system's
// code page, which is UTF-8 already, so the twin holds the same bytes; the
// conversion stays for the day it is not.
void PutText(std::map<std::string, std::string>& dict, const std::string& key,
             const std::string& text) {
    dict[key] = BencodeString(text);
    dict[key + ".utf-8"] = BencodeString(AnsiToUtf8(text));
}

// The code page's "encoding" name; none for a UTF-8 system.
const char* EncodingName(uint32_t codePage) {
    switch (codePage) {
        case 936:
            return "GBK";
        case 932:
            return "Shift_JIS";
        case 950:
            return "Big5";
        case 20866:
            return "KOI8-R";
        default:
            return nullptr;
    }
}

}  // namespace

CMakerTask::CMakerTask(ITaskHost* host) : CTask(host) {
    // The torrent it writes is named by its full path.
    SetTorrentFile(std::string(), false);
}

CMakerTask::~CMakerTask() {
    // The check is stopped before the files it reads are closed.
    if (m_hashing) {
        if (auto* storage = dynamic_cast<CTorrentStorage*>(&GetStorage())) {
            storage->GetStore().GetHashCheck().Stop();
        }
    }
    if (CFileSet* files = GetFileSet()) files->CloseFiles();
    // The source's files are only read: the task's own stop (which finishes
    // downloaded files) must not touch them.
    SetSubState(kNoCheck);
}

// Null when the task's storage is of another kind. The file set belongs to the storage and must
// not outlive it in a caller's hands.
CFileSet* CMakerTask::GetFileSet() {
    auto* storage = dynamic_cast<CTorrentStorage*>(&GetStorage());
    return storage ? &storage->GetStore().GetFileSet() : nullptr;
}

// Returns false so that a caller can keep the reason and leave in one statement; the message boxes
// show this text.
bool CMakerTask::Fail(const std::string& text) {
    m_lastError = text;
    return false;
}

// Makes one file the whole source and drops what was listed before. stat follows links, so a link
// to a regular file is accepted. The size seen here is the one the torrent will state.
bool CMakerTask::AddFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail("The source does not exist: " + path);
    if (!S_ISREG(st.st_mode)) return Fail("The source is not a regular file: " + path);
    SetSaveLocation(path);
    m_singleFile = true;
    m_sourceFolder.clear();
    m_files.clear();
    m_files.push_back({GetFileNamePart(path), static_cast<int64_t>(st.st_size)});
    return true;
}

// Lists the folder with all that lies below it. An empty folder is accepted here with an empty
// list; Prepare is what refuses it.
bool CMakerTask::AddFolder(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return Fail("The source does not exist: " + folder);
    if (!S_ISDIR(st.st_mode)) return Fail("The source is not a folder: " + folder);
    // Without the trailing slash, AddFolderFile can cut this length off a path and has just one
    // slash left to remove.
    const std::string location = StripTrailingSlash(folder);
    SetSaveLocation(location);
    m_singleFile = false;
    m_sourceFolder = location;
    m_files.clear();
    std::set<NodeId> ancestors;
    ScanFolder(location, ancestors);
    return true;
}

void CMakerTask::SetComment(const std::string& text) {
    // A copy is changed and applied whole, so the record's other fields keep their values; the
    // setters below work the same way.
    TaskRecord record = GetRecord();
    record.Comment = text;
    ApplyRecord(record);
}

void CMakerTask::SetPublisher(const std::string& name) {
    TaskRecord record = GetRecord();
    record.Publisher = name;
    ApplyRecord(record);
}

void CMakerTask::SetPublisherUrl(const std::string& url) {
    TaskRecord record = GetRecord();
    record.PublisherUrl = url;
    ApplyRecord(record);
}

void CMakerTask::SetChatRoom(const std::string& name) {
    TaskRecord record = GetRecord();
    record.ChatChannel = true;
    ApplyRecord(record);
    // The name becomes the save location, since BuildMetainfo takes the torrent's name from there.
    // A room has no files, so any source listed before is dropped.
    SetSaveLocation(name);
    m_files.clear();
    m_singleFile = false;
    m_sourceFolder.clear();
}

// Walks depth first and lists a folder's subfolders before its own files, both sorted by bytes, so
// the order readdir returns does not matter. A folder with "a.txt" and "z/b.txt" gives "z/b.txt",
// then "a.txt". A folder that stat cannot reach adds nothing.
void CMakerTask::ScanFolder(const std::string& folder, std::set<NodeId>& ancestors) {
    struct stat self {};
    if (stat(folder.c_str(), &self) != 0) return;
    // A folder that is its own ancestor (through a link) would never end.
    if (!ancestors.insert(IdOf(self)).second) {
        AppendEngineLog("Maker: skipped a folder link that loops: " +
                        CutForDisplay(folder, kShownNameBytes));
        return;
    }
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, int64_t>> files;
    bool empty = true;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Set before the entry is examined: a folder with nothing but a dangling link or a
            // thumbs.db is not empty and gets no entry of its own.
            empty = false;
            const std::string full = folder + "/" + name;
            struct stat st {};
            // Links are followed; a dangling one lists nothing.
            if (stat(full.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                folders.push_back(full);
            } else if (S_ISREG(st.st_mode)) {
                if (ToLowerAscii(name) != "thumbs.db") {
                    files.emplace_back(full, static_cast<int64_t>(st.st_size));
                }
            } else {
                AppendEngineLog("Maker: skipped what is not a regular file: " +
                                CutForDisplay(full, kShownNameBytes));
            }
        }
        closedir(dir);
    }
    // An empty folder is kept as an entry of length 0 whose path ends in a slash.
    if (empty) files.emplace_back(folder + "/", 0);
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (const std::string& sub : folders) ScanFolder(sub, ancestors);
    for (const auto& [path, size] : files) AddFolderFile(path, size);
    // Taken out again on the way back, so the set holds only the folders on the current path. A
    // folder reached by two separate paths is listed twice; only one inside itself is skipped.
    ancestors.erase(IdOf(self));
}

void CMakerTask::AddFolderFile(const std::string& fullPath, int64_t size) {
    // For the source "/d/src", the path "/d/src/a/b.txt" loses 6 characters and then the slash,
    // leaving "a/b.txt". std::min keeps substr from throwing on a path shorter than the source's.
    std::string relative = fullPath.substr(std::min(fullPath.size(), m_sourceFolder.size()));
    if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    // The source folder itself when it is empty: an entry named by nothing.
    if (relative.empty()) return;
    m_files.push_back({relative, size});
}

// Larger sources get larger pieces, which keeps the list of 20-byte hashes short. 700 MiB gets 256
// KiB pieces, so 2800 hashes or 56000 bytes. The bounds belong to the next step: exactly 16 MiB
// already gets 64 KiB. From 4096 MiB on the size stays at 1 MiB.
int32_t CMakerTask::ChoosePieceSize(int64_t totalLength) {
    if (totalLength < 16 * kMiB) return 32 * 1024;
    if (totalLength < 32 * kMiB) return 64 * 1024;
    if (totalLength < 128 * kMiB) return 128 * 1024;
    if (totalLength < 1024 * kMiB) return 256 * 1024;
    if (totalLength < 4096 * kMiB) return 512 * 1024;
    return 1024 * 1024;
}

// Empty parts are kept: "a/b" gives "a" and "b", while the empty folder's "a/" gives "a" and an
// empty part. The result holds at least one part, even for an empty path.
std::vector<std::string> CMakerTask::SplitRelativePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// Goes through once per task, since a file set that already holds files is refused. A failure
// leaves its reason in m_lastError and the hashing not running.
bool CMakerTask::Prepare() {
    m_lastError.clear();
    m_hashed = false;
    m_written = false;
    if (m_files.empty()) return Fail("The source holds no file: " + GetSaveLocation());
    CFileSet* files = GetFileSet();
    if (!files || files->GetFileCount() != 0) return Fail("The maker has no storage.");
    // Sizes are those seen when each file was listed: a file that changes
    // afterwards fails the read instead of being taken in part.
    int64_t total = 0;
    for (const SourceFile& file : m_files) {
        // The builtin reports an overflow instead of wrapping; a wrapped total would lead to a
        // wrong piece size and geometry.
        if (__builtin_add_overflow(total, file.size, &total))
            return Fail("The source is too large.");
    }
    // A size set by the caller stands; 0 or less means to choose one by the total.
    if (m_pieceSize <= 0) m_pieceSize = ChoosePieceSize(total);
    // Added in the order of m_files, the same order BuildMetainfo lists them in; the hashes would
    // not fit the list otherwise.
    for (const SourceFile& file : m_files) files->AppendFile(file.relativePath, file.size);
    // The file set takes a list of one file for a single-file torrent and
    // places it by the location's own name; a folder holding one file is
    // then located by that file's full path.
    if (m_singleFile) {
        files->SetSaveLocation(GetSaveLocation());
    } else if (m_files.size() == 1) {
        files->SetSaveLocation(m_sourceFolder + "/" + m_files.front().relativePath);
    } else {
        files->SetSaveLocation(m_sourceFolder);
    }
    // GetFileSet was not null above, so the storage is a CTorrentStorage and this cast cannot
    // throw.
    CTorrentStorage& storage = dynamic_cast<CTorrentStorage&>(GetStorage());
    if (!storage.SetGeometry(m_pieceSize, total)) {
        return Fail("The source's size does not fit the piece size.");
    }
    // Read-only opens, and none that would create a file that went away.
    for (int32_t i = 0; i < files->GetFileCount(); ++i) {
        CDiskFile* file = files->GetFile(i);
        // An empty file has no bytes to hash and is not opened. This also passes over the entries
        // of empty folders, whose paths end in a slash and could not be read as files.
        if (file->GetSize() == 0) continue;
        if (!FileExists(file->GetPath()) || !file->OpenRead()) {
            // Copied before CloseFiles, so that closing cannot change the reason.
            const std::string text = file->GetErrorText();
            files->CloseFiles();
            return Fail("Cannot read " + file->GetPath() + (text.empty() ? "" : ": " + text));
        }
    }
    if (!storage.StartHashBuild()) {
        files->CloseFiles();
        return Fail("The hashing could not be started.");
    }
    // Set only once the hashing runs; the destructor goes by this flag to stop it.
    m_hashing = true;
    SetSubState(kChecking);
    return true;
}

// Ends the make, whether the hashing completed or was aborted: it writes the torrent or keeps the
// reason, closes the source's files either way, and reports by a log line or a message box.
void CMakerTask::OnHashCheckFinished() {
    auto* storage = dynamic_cast<CTorrentStorage*>(&GetStorage());
    if (!storage) return;
    CPieceStore& store = storage->GetStore();
    // Stopped before the result is read and the files are closed, so that the check no longer
    // works on them.
    store.GetHashCheck().Stop();
    m_hashing = false;
    m_hashed = !store.GetHashCheck().WasAborted();
    std::string readError;
    // The first file with an error gives the reason. This has to happen before the files are
    // closed further down.
    if (CFileSet* files = GetFileSet()) {
        for (int32_t i = 0; i < files->GetFileCount() && readError.empty(); ++i) {
            const CDiskFile* file = files->GetFile(i);
            if (file->GetErrorCode() != StorageFault::kNone) readError = file->GetErrorText();
        }
    }
    if (!m_hashed) {
        Fail("Reading the source failed" + (readError.empty() ? "." : ": " + readError));
    } else {
        // The result is not tested here: WriteTorrent sets m_written or m_lastError, and the
        // report below goes by these.
        WriteTorrent();
    }
    if (CFileSet* files = GetFileSet()) files->CloseFiles();
    if (m_written) {
        AppendEngineLog("Torrent made: " + CutForDisplay(GetTorrentFilePath(), kShownNameBytes) +
                        " (info hash " + HexEncode(m_madeInfoHash) + ")");
    } else {
        ShowMessageBox("The torrent was not made: " + m_lastError,
                       IUiServices::MessageKind::kError);
    }
}

// Builds the torrent's whole text, or returns an empty string when a source has not been hashed; a
// chat room needs no hashes. std::map keeps the keys in byte order, which bencoded dictionaries
// require.
std::string CMakerTask::BuildMetainfo() {
    std::map<std::string, std::string> info;
    std::map<std::string, std::string> outer;
    // The torrent is named by the last part of the location: "/d/src/" gives "src".
    PutText(info, "name", GetFileNamePart(StripTrailingSlash(GetSaveLocation())));
    if (!IsChatRoom()) {
        if (!m_hashed) return {};
        if (m_singleFile) {
            info["length"] = BencodeInt(m_files.front().size);
        } else {
            std::vector<std::string> list;
            for (const SourceFile& file : m_files) {
                std::vector<std::string> path;
                std::vector<std::string> pathUtf8;
                // Each path is written as a list of its parts, not as one string with slashes.
                for (const std::string& part : SplitRelativePath(file.relativePath)) {
                    path.push_back(BencodeString(part));
                    pathUtf8.push_back(BencodeString(AnsiToUtf8(part)));
                }
                std::map<std::string, std::string> entry;
                entry["length"] = BencodeInt(file.size);
                entry["path"] = BencodeList(path);
                entry["path.utf-8"] = BencodeList(pathUtf8);
                list.push_back(BencodeDict(entry));
            }
            info["files"] = BencodeList(list);
        }
        info["piece length"] = BencodeInt(GetStorage().GetPieceLength());
        info["pieces"] = BencodeString(GetStorage().GetPieceHashes());
    }
    const bool embedded = SettingFlag<Setting::LastPublisherEmbedded>();
    // The choice affects the torrent's identity: publisher fields inside info change the info
    // hash, those in the outer dictionary do not.
    std::map<std::string, std::string>& publisherDict = embedded ? info : outer;
    if (!GetRecord().Publisher.empty()) PutText(publisherDict, "publisher", GetRecord().Publisher);
    if (!GetRecord().PublisherUrl.empty()) {
        PutText(publisherDict, "publisher-url", GetRecord().PublisherUrl);
    }

    if (CTrackerManager* trackers = GetTrackerManager()) trackers->WriteAnnounceList(outer);
    outer["info"] = BencodeDict(info);
    // Hashed over the very bytes that go into the file, so info must not change after this. The
    // comment and the creation date lie outside it: making the torrent again later leaves the hash
    // alone.
    m_madeInfoHash = Sha1Digest(outer["info"]);
    if (!GetRecord().Comment.empty()) PutText(outer, "comment", GetRecord().Comment);
    outer["creation date"] = BencodeInt(static_cast<int64_t>(time(nullptr)));
    outer["created by"] = BencodeString(kCreatedBy);
    // The system's code page is UTF-8 (65001): no "encoding" key.
    if (const char* encoding = EncodingName(65001)) outer["encoding"] = BencodeString(encoding);
    if (IsChatRoom()) outer["room only"] = BencodeString(kRoomOnly);
    return BencodeDict(outer);
}

// Each refusal leaves m_written false and its reason in m_lastError, which OnHashCheckFinished
// shows.
bool CMakerTask::WriteTorrent() {
    m_written = false;
    const std::string metainfo = BuildMetainfo();
    if (metainfo.empty()) return Fail("The pieces were not hashed.");
    const std::string target = GetTorrentFilePath();
    if (target.empty()) return Fail("No torrent file was named.");
    struct stat st {};
    // lstat does not follow links, so a link with the target's name counts as existing even when
    // it points nowhere.
    const bool exists = lstat(target.c_str(), &st) == 0;
    if (exists && !m_overwrite) return Fail("The file exists already: " + target);
    // Reached only with m_overwrite set; without it a folder was refused by the line above.
    if (exists && S_ISDIR(st.st_mode)) return Fail("A folder has the torrent's name: " + target);
    int error = 0;
    if (m_overwrite) {
        if (!platform::WriteFileAtomic(target, metainfo, &error)) {
            return Fail("Cannot write " + target + ": " + GetLastErrorText(error));
        }
    } else {
        // Written whole under a hidden name, then moved into place only if
        // nothing has taken the name meanwhile.
        const std::string temporary =
            JoinPath(GetDirectoryPart(target), "." + GetFileNamePart(target) + ".new-" +
                                                   std::to_string(static_cast<long>(getpid())));
        // The temporary file lies in the target's own folder, because a rename works only within
        // one file system. In process 42, "a.torrent" is first written as ".a.torrent.new-42"; the
        // process id keeps two running programs apart.
        if (!platform::WriteFileAtomic(temporary, metainfo, &error)) {
            return Fail("Cannot write " + target + ": " + GetLastErrorText(error));
        }
        error = platform::RenameNoReplace(temporary, target);
        if (error != 0) {
            // The move failed, so the temporary file is removed and whatever holds the target's
            // name is left alone.
            unlink(temporary.c_str());
            return Fail(error == EEXIST
                            ? "The file exists already: " + target
                            : "Cannot write " + target + ": " + GetLastErrorText(error));
        }
    }
    m_written = true;
    // A newly written file may be handed over once more.
    m_handedOver = false;
    return true;
}

// True once for each written file, so a repeated call of OnMakerHashingEnded adds no second task.
bool CMakerTask::TakeWrittenTorrent() {
    if (!m_written || m_handedOver) return false;
    m_handedOver = true;
    return true;
}

std::string CutForDisplay(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // The limit covers the text alone; the three dots come on top of it.
    return CutUtf8(text, maxBytes) + "...";
}

TorrentMakerOptions DefaultMakerOptions(const std::string& source, const std::string& target) {
    TorrentMakerOptions options;
    options.source = source;
    options.target = target;
    options.tracker = SettingString<Setting::LastMakerTracker>();
    return options;
}

// A maker that is still checking stays and gives false, as does a missing task manager. After true
// the maker's place is empty, and the previous make is gone with its result.
bool ClearIdleMakerTask() {
    if (!g_taskManager) return false;
    if (CTask* maker = g_taskManager->GetMakerTask()) {
        if (maker->GetDisplayStatus() == CTask::kShowChecking) return false;
    }
    g_taskManager->SetMakerTask(nullptr);
    return true;
}

// Runs from the source to the started hashing. Until SetMakerTask the maker belongs to this
// function, so each early return deletes it with the files it opened.
bool StartTorrentMaker(const TorrentMakerOptions& options) {
    if (!g_taskManager) return false;
    auto maker = std::make_unique<CMakerTask>(g_taskManager);
    struct stat st {};
    bool listed = false;
    // A source that does not exist goes to AddFile, whose own stat fails and gives the message
    // shown below.
    if (stat(options.source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        listed = maker->AddFolder(options.source);
    } else {
        listed = maker->AddFile(options.source);
    }
    std::string target = options.target;
    // "/d/src/" gives "/d/src.torrent": beside the source folder, not inside it.
    if (target.empty()) target = StripTrailingSlash(options.source) + ".torrent";
    maker->SetTorrentFile(target, false);
    maker->SetPieceSize(options.pieceSize);
    maker->SetComment(options.comment);
    maker->SetOverwrite(options.overwrite);
    if (CTrackerManager* trackers = maker->GetTrackerManager()) {
        trackers->SetAnnounceListText(options.tracker, "\r\n");
    }
    // Asked only for a listed source, so that a bad source is reported first. WriteTorrent asks
    // again, as the name can be taken while the hashing runs.
    if (listed && !options.overwrite && FileExists(target)) {
        // Found before the hashing rather than after it.
        ShowMessageBox("The torrent was not made: the file exists already: " + target,
                       IUiServices::MessageKind::kError);
        return false;
    }
    // Prepare must not run after a failed listing: it clears the last error, and the reason would
    // be lost.
    if (!listed || !maker->Prepare()) {
        ShowMessageBox("The torrent was not made: " + maker->GetLastError(),
                       IUiServices::MessageKind::kError);
        return false;
    }
    AppendEngineLog("Making " + CutForDisplay(target, kShownNameBytes));
    // Handed over with the hashing already running; the local pointer is empty from here on.
    g_taskManager->SetMakerTask(std::move(maker));
    return true;
}

void OnMakerHashingEnded(CTask& task) {
    auto* maker = dynamic_cast<CMakerTask*>(&task);
    // A task that is no maker, or one whose torrent was not written or was taken already, adds
    // nothing.
    if (!maker || !maker->TakeWrittenTorrent()) return;
    // The add needs the folder where the data lies: "/d/a.iso" gives its parent "/d", while a
    // source folder "/d/src" is passed as it is.
    const std::string folder = maker->IsSingleFileSource()
                                   ? GetDirectoryPart(maker->GetSaveLocation())
                                   : maker->GetSaveLocation();
    CAddFlow().Add(AddTorrentParams::Made(maker->GetTorrentFilePath(), folder));
}
