/*
 * Passes a task's storage calls on to its torrent storage, piece store and file set, and passes
 * the storage's own events back to the task and its peer manager. StartHashCheck copies the main
 * figures before the check begins; while it runs, the getters for those figures answer from the
 * copy, and afterwards they read the store again. The status path must reach the store's placement
 * before the storage opens, loads resume data or writes the status file, so those calls set it
 * first. Tick moves hash, write and read work forward and then writes the verified record.
 */
#include "engine/torrent_storage_adapter.h"

#include "core/bencode_map.h"
#include "engine/task.h"
#include "engine/torrent_source.h"

// The storage receives this adapter as its owner while the adapter is still being built. m_task is
// declared before m_storage and is therefore bound first, so the owner calls, which go through
// m_task, have it from the start; m_atCheck does not exist yet at that point.
CTorrentStorageAdapter::CTorrentStorageAdapter(CTask& task) : m_task(task), m_storage(this) {}

// Reads the live store without asking Checking(), so it has to run before a check starts, not
// during one.
CTorrentStorageAdapter::Figures CTorrentStorageAdapter::ReadFigures() {
    const CPieceStore& store = m_storage.GetStore();
    Figures f;
    f.baseName = m_storage.GetBaseName();
    f.singleFile = store.GetFileSet().IsSingleFile();
    f.geometryKnown = store.IsGeometryKnown();
    f.total = m_storage.GetTotalSize();
    f.left = m_storage.GetLeftSize();
    f.selected = m_storage.GetSelectedSize();
    f.pieceLength = store.GetPieceLength();
    f.pieceCount = store.GetPieceCount();
    f.missing = store.GetWantedMissingCount();
    f.fileError = store.GetFileErrorCode();
    f.grouped = store.IsGrouped();
    return f;
}

// Asks the task for the path at each call, so a path that changed since the last open or load is
// picked up.
void CTorrentStorageAdapter::UseStatusPath() {
    m_storage.GetStore().GetPlacement().SetStatusFilePath(m_task.GetStatusPath());
}

bool CTorrentStorageAdapter::InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) {
    return m_storage.GetStore().InitFromMetainfo(metainfo, rebuild);
}

void CTorrentStorageAdapter::ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) {
    m_storage.GetStore().GetFileSet().ReloadNames(metainfo, codePage);
}

// The pattern of the getters below: during a check the copy from its start, otherwise the live
// value. A figure added to them needs a field in Figures and a line in ReadFigures as well.
std::string CTorrentStorageAdapter::GetBaseName() {
    return Checking() ? m_atCheck.baseName : m_storage.GetBaseName();
}

bool CTorrentStorageAdapter::IsSingleFile() {
    return Checking() ? m_atCheck.singleFile : m_storage.GetStore().GetFileSet().IsSingleFile();
}

bool CTorrentStorageAdapter::IsGeometryKnown() {
    return Checking() ? m_atCheck.geometryKnown : m_storage.GetStore().IsGeometryKnown();
}

void CTorrentStorageAdapter::SetCachedSizes(int64_t left, int64_t total, int64_t selected) {
    m_storage.SetCachedSizes(left, total, selected);
}

int64_t CTorrentStorageAdapter::GetTotalLength() {
    return Checking() ? m_atCheck.total : m_storage.GetTotalSize();
}

int64_t CTorrentStorageAdapter::GetLeftBytes() {
    return Checking() ? m_atCheck.left : m_storage.GetLeftSize();
}

int64_t CTorrentStorageAdapter::GetSelectedBytes() {
    return Checking() ? m_atCheck.selected : m_storage.GetSelectedSize();
}

int32_t CTorrentStorageAdapter::GetPieceLength() {
    return Checking() ? m_atCheck.pieceLength : m_storage.GetStore().GetPieceLength();
}

int32_t CTorrentStorageAdapter::GetPieceCount() {
    return Checking() ? m_atCheck.pieceCount : m_storage.GetPieceCount();
}

int32_t CTorrentStorageAdapter::GetMissingPieceCount() {
    return Checking() ? m_atCheck.missing : m_storage.GetStore().GetWantedMissingCount();
}

// Has no field in Figures: the storage is asked during a check too.
int32_t CTorrentStorageAdapter::GetProgress() {
    return m_storage.GetProgress();
}

// The picker belongs to the store and no figure is kept for it, so a running check shows 0.
int32_t CTorrentStorageAdapter::GetAvailability() {
    return Checking() ? 0 : m_storage.GetStore().GetPicker().GetAvailability();
}

StorageFault CTorrentStorageAdapter::GetFileErrorCode() {
    return Checking() ? m_atCheck.fileError : m_storage.GetStore().GetFileErrorCode();
}

bool CTorrentStorageAdapter::IsGrouped() {
    return Checking() ? m_atCheck.grouped : m_storage.GetStore().IsGrouped();
}

std::string CTorrentStorageAdapter::GetPieceHashes() {
    return m_storage.GetPieceHashes();
}

void CTorrentStorageAdapter::SetSaveLocation(const std::string& path) {
    m_storage.SetSaveLocation(path);
}

bool CTorrentStorageAdapter::Open() {
    UseStatusPath();
    return m_storage.Open();
}

void CTorrentStorageAdapter::Close() {
    m_storage.Close();
}

// A running check counts as open, and the store is then not asked at all.
bool CTorrentStorageAdapter::IsOpen() {
    return Checking() || m_storage.GetStore().IsOpen();
}

void CTorrentStorageAdapter::FlushFiles() {
    m_storage.FlushFiles();
}

bool CTorrentStorageAdapter::AnyFileExists() {
    return m_storage.GetStore().GetFileSet().AnyFileExists();
}

bool CTorrentStorageAdapter::AnyFileMissing() {
    return m_storage.GetStore().GetFileSet().AnyFileMissing();
}

bool CTorrentStorageAdapter::AnyFileChanged() {
    return m_storage.GetStore().GetFileSet().AnyFileChanged();
}

void CTorrentStorageAdapter::SetFilePriority(int32_t firstFile, int32_t lastFile,
                                             int32_t priority) {
    m_storage.SetFilePriority(firstFile, lastFile, priority);
}

// Builds the list in file set order, so an entry's position is the file number that
// SetFilePriority takes.
std::vector<TaskFileInfo> CTorrentStorageAdapter::GetFiles() {
    const CFileSet& set = m_storage.GetStore().GetFileSet();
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
        // Needs an open file: a closed one shows readOnly as false, whatever its access rights
        // are.
        info.readOnly = info.open && !file->IsOpenForWriting();
        info.errorCode = file->GetErrorCode();
        // The text is fetched for a real error alone; otherwise errorText stays empty.
        if (info.errorCode != StorageFault::kNone) info.errorText = file->GetErrorText();
        info.relativeName = file->GetRelativeName();
        info.doneBytes = file->GetDoneBytes();
        files.push_back(std::move(info));
    }
    return files;
}

void CTorrentStorageAdapter::MarkAllPiecesHave(bool verified) {
    m_storage.MarkAllPiecesHave(verified);
}

// Lowers kHave to kHaveUnchecked and leaves other states as they are: pieces in the states have,
// missing, have become unchecked, missing, unchecked.
void CTorrentStorageAdapter::MarkHavePiecesUnchecked() {
    CPieceStore& store = m_storage.GetStore();
    for (int32_t piece = 0; piece < store.GetPieceCount(); ++piece) {
        if (GetPieceStatus(store.GetPieceState(piece)) == piece_state::kHave) {
            store.SetPieceStatus(piece, piece_state::kHaveUnchecked);
        }
    }
}

// The record is written last, after the results are collected, so that pieces completed by those
// results can still go into this tick's batch.
void CTorrentStorageAdapter::Tick() {
    CPieceStore& store = m_storage.GetStore();
    store.SubmitPendingVerifications();
    store.CollectHashResults();
    store.CollectWriteResults();
    store.CollectReadResults();
    // The tail of a burst of pieces is recorded too.
    store.GetVerifiedRecord().WriteBatch(false);
}

// The last step of Tick by itself: nothing is submitted for hashing and no results are collected.
void CTorrentStorageAdapter::WriteDueRecords() {
    m_storage.GetStore().GetVerifiedRecord().WriteBatch(false);
}

// The copy must come first: once the check runs, the getters switch to m_atCheck and the store may
// not be read. If the start fails, Checking() stays false and the copy is simply not used.
bool CTorrentStorageAdapter::StartHashCheck() {
    m_atCheck = ReadFigures();
    return m_storage.StartHashCheck();
}

bool CTorrentStorageAdapter::IsChecking() {
    return m_storage.IsChecking();
}

void CTorrentStorageAdapter::StopHashCheck() {
    m_storage.StopHashCheck();
}

bool CTorrentStorageAdapter::LoadResumeData(const CXmlDocument& document,
                                            const std::string& saveLocation,
                                            CTorrentSource& torrent) {
    // The file list in the status file must match the torrent's own.
    const CBencodeMap* metainfo = torrent.GetMetainfo();
    // A torrent that could not be read or decoded ends the load here, before the status path or
    // the storage is touched.
    if (!metainfo) return false;
    UseStatusPath();
    return m_storage.LoadResumeData(document, saveLocation, *metainfo);
}

void CTorrentStorageAdapter::SaveResumeData(CXmlDocument& document, XmlNode root) {
    m_storage.SaveResumeData(document, root);
}

// Uses the caller's path, not the task's; the placement keeps it until the next call that sets a
// path.
bool CTorrentStorageAdapter::WriteStatusFile(const CXmlDocument& document,
                                             const std::string& path) {
    m_storage.GetStore().GetPlacement().SetStatusFilePath(path);
    return m_storage.WriteStatusFile(document);
}

void CTorrentStorageAdapter::SetTaskError(MetainfoError code) {
    m_task.SetTaskError(code);
}

void CTorrentStorageAdapter::ShowStorageMessage(const std::string& text) {
    m_task.ShowStorageMessage(text);
}

std::string CTorrentStorageAdapter::GetInfoHash() const {
    return m_task.GetInfoHash();
}

void CTorrentStorageAdapter::OnPieceHashFailed(int32_t piece) {
    m_task.OnPieceHashFailed(piece);
}

// A task may have no peer manager; the event is then dropped, since there are no peers to tell.
void CTorrentStorageAdapter::OnPieceComplete(int32_t piece, bool announce) {
    if (ITaskPeers* peers = m_task.GetPeerManager()) peers->OnPieceComplete(piece, announce);
}

void CTorrentStorageAdapter::OnPieceReadable(int32_t piece) {
    if (ITaskPeers* peers = m_task.GetPeerManager()) peers->OnPieceReadable(piece);
}
