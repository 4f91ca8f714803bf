// The torrent storage as its task sees it (ITaskStorage): the figures, the
// files, the upkeep of a running task and the status file.
#include "core/bencode_map.h"
#include "storage/storage_owner.h"
#include "storage/torrent_storage.h"

// Gives the task its view of the torrent: snapshot figures, file details, and the upkeep that
// moves jobs and records along. The single-value getters mostly go through GetFigures, which reads
// the store afresh or, while a check or hash build holds the store, falls back on figures kept in
// m_atCheck. Tick drives the store's pending work and then the verified-piece record. That
// record's path is derived from the status file path, so both the load and the save here set that
// path before they go on.
CTorrentStorage::Figures CTorrentStorage::ReadFigures() const {
    const CPieceStore& store = *m_store;
    Figures f;
    f.baseName = store.GetFileSet().GetBaseName();
    f.singleFile = store.GetFileSet().IsSingleFile();
    f.geometryKnown = store.IsGeometryKnown();
    f.total = GetTotalSize();
    f.left = GetLeftSize();
    f.selected = GetSelectedSize();
    f.pieceLength = store.GetPieceLength();
    f.missing = store.GetWantedMissingCount();
    f.fileFault = store.GetFileFault();
    f.grouped = store.IsGrouped();
    f.open = store.IsOpen();
    return f;
}

// The result refers to m_live, m_atCheck or a static default, never to a fresh object. The next
// call with the store at hand overwrites m_live, so a caller that needs an older value must copy
// it.
const CTorrentStorage::Figures& CTorrentStorage::GetFigures() const {
    if (IsStoreLentToCheck()) {
        // A hash build lends the store too, with no figures taken before.
        static const Figures kNone;
        return m_atCheck ? *m_atCheck : kNone;
    }
    m_live = ReadFigures();
    return m_live;
}

// With no owner, or an owner whose path is empty, the placement keeps the path it has.
void CTorrentStorage::UseOwnersStatusPath() {
    if (m_owner == nullptr) return;
    const std::string path = m_owner->GetStatusPath();
    if (!path.empty()) m_store->GetPlacement().SetStatusFilePath(path);
}

bool CTorrentStorage::InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) {
    return m_store->InitFromMetainfo(metainfo, rebuild);
}

void CTorrentStorage::ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) {
    m_store->GetFileSet().ReloadNames(metainfo, codePage);
}

// Returned by value, so the name survives the next refresh of m_live.
std::string CTorrentStorage::GetBaseName() const {
    return GetFigures().baseName;
}

bool CTorrentStorage::IsSingleFile() {
    return GetFigures().singleFile;
}

bool CTorrentStorage::IsGeometryKnown() {
    return GetFigures().geometryKnown;
}

int64_t CTorrentStorage::GetTotalLength() {
    return GetFigures().total;
}

int64_t CTorrentStorage::GetLeftBytes() {
    return GetFigures().left;
}

int64_t CTorrentStorage::GetSelectedBytes() {
    return GetFigures().selected;
}

int32_t CTorrentStorage::GetPieceLength() {
    return GetFigures().pieceLength;
}

int32_t CTorrentStorage::GetMissingPieceCount() {
    return GetFigures().missing;
}

int32_t CTorrentStorage::GetAvailability() {
    // The picker's data belongs to the check's thread while it runs.
    return IsStoreLentToCheck() ? 0 : m_store->GetPicker().GetAvailability();
}

FileFault CTorrentStorage::GetFileFault() {
    return GetFigures().fileFault;
}

bool CTorrentStorage::IsGrouped() {
    return GetFigures().grouped;
}

bool CTorrentStorage::IsOpen() {
    // A check's store counts as open: the task may not open it meanwhile.
    return IsStoreLentToCheck() || m_store->IsOpen();
}

bool CTorrentStorage::AnyFileExists() {
    return m_store->GetFileSet().AnyFileExists();
}

bool CTorrentStorage::AnyFileMissing() {
    return m_store->GetFileSet().AnyFileMissing();
}

bool CTorrentStorage::AnyFileChanged() {
    return m_store->GetFileSet().AnyFileChanged();
}

std::vector<TaskFileInfo> CTorrentStorage::GetFiles() {
    const CFileSet& set = m_store->GetFileSet();
    std::vector<TaskFileInfo> files;
    files.reserve(size_t(set.GetFileCount()));
    for (int32_t i = 0; i < set.GetFileCount(); ++i) {
        const CDiskFile* file = set.GetFile(i);
        TaskFileInfo info;
        info.path = file->GetCurrentPath();
        info.size = file->GetSize();
        info.priority = file->GetPriority();
        info.progress = file->GetProgress();
        info.currentName = file->GetCurrentName();
        info.open = file->IsOpen();
        // Only an open file can be read-only here; a closed one reports false.
        info.readOnly = info.open && !file->IsOpenForWriting();
        info.errorCode = file->GetErrorCode();
        if (info.errorCode != StorageFault::kNone) info.errorText = file->GetErrorText();
        info.relativeName = file->GetRelativeName();
        info.doneBytes = file->GetDoneBytes();
        info.lastWriteTime = file->GetLastWriteTime();
        files.push_back(std::move(info));
    }
    return files;
}

std::string CTorrentStorage::RenameFileAside(int32_t index,
                                             const std::function<bool(const std::string&)>& taken) {
    // IsOpen is also true while a check has the store, so no file is renamed under it; the empty
    // result means nothing was done.
    if (IsOpen()) return {};
    return m_store->GetFileSet().RenameAside(index, taken);
}

// Returns whether any piece is claimed as had, not whether any changed: with states have,
// have-unchecked and neither, only the first is altered. A second call alters nothing and still
// returns true.
bool CTorrentStorage::MarkHavePiecesUnchecked() {
    CPieceStore& store = *m_store;
    bool any = false;
    for (int32_t piece = 0; piece < store.GetPieceCount(); ++piece) {
        const PieceState status = GetPieceStatus(store.GetPieceState(piece));
        if (status == piece_state::kHave) store.SetPieceStatus(piece, piece_state::kHaveUnchecked);
        any = any || status == piece_state::kHave || status == piece_state::kHaveUnchecked;
    }
    return any;
}

void CTorrentStorage::Tick() {
    CPieceStore& store = *m_store;
    store.SubmitPendingVerifications();
    store.CollectHashResults();
    store.CollectWriteResults();
    store.CollectReadResults();
    // Must come before WriteBatch: a finished batch not yet collected counts as under way, and no
    // new one would start. Without force the batch keeps its interval: if the last began at 0 ms
    // and its syncs took 300 ms, the interval is 3000, yet a piece that joined at 300 is written
    // by the first tick from 1300 on.
    store.CollectFileResults();
    // The tail of a burst of pieces is recorded too.
    store.GetVerifiedRecord().WriteBatch(false);
}

void CTorrentStorage::WriteDueRecords() {
    m_store->CollectFileResults();
    m_store->GetVerifiedRecord().WriteBatch(false);
}

bool CTorrentStorage::LoadResumeData(const CXmlDocument& document, const std::string& saveLocation,
                                     const CBencodeMap* metainfo) {
    // The file list in the status file must match the torrent's own.
    if (metainfo == nullptr) return false;
    // Without a status path the record has no path either, and a replay would find nothing.
    UseOwnersStatusPath();
    return LoadResumeData(document, saveLocation, *metainfo);
}

bool CTorrentStorage::WriteStatusFile(const CXmlDocument& document, const std::string& path) {
    // From here on the record's path follows too: "a.xml" gives "a.xml.verified".
    m_store->GetPlacement().SetStatusFilePath(path);
    return WriteStatusFile(document);
}
