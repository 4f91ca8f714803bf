/*
 * Turns calls made through the launcher interfaces into calls on engine tasks, and copies engine
 * records into plain structs on the way out. CEngineSheetAdapter hands out the other two adapters:
 * a task id or a CTask leads to a cached CTaskSheetAdapter, NewMakerTask to a CMakerTaskAdapter.
 * Record edits are made on a copy that goes back through ApplyRecord. A maker run goes from
 * NewMakerTask through the setters of the returned target to StartMaker, and DropMakerTask ends
 * it. The adapters hold plain references, so the engine object must outlive every call made
 * through one.
 */
#include "shell/sheet_engine_adapter.h"

#include "core/encoding.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/add_flow.h"
#include "engine/engine_api.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_api.h"
#include "engine/ui_services.h"
#include "engine/web_job_submitter.h"
#include "shell/shown_tasks.h"

namespace {

// Text handed to the tracker manager is split at semicolons as well as line ends, while text read
// back asks for CR LF alone, so a list typed on one line need not come back in the same form.
constexpr const char kTrackerSeparators[] = ";\r\n";
constexpr const char kTrackerLineEnd[] = "\r\n";

}  // namespace

// --- a task --------------------------------------------------------------------

bool CTaskSheetAdapter::IsChatRoom() const {
    return m_task.IsChatRoom();
}
int32_t CTaskSheetAdapter::GetState() const {
    return m_task.GetState();
}
int32_t CTaskSheetAdapter::GetSubState() const {
    return m_task.GetSubState();
}
bool CTaskSheetAdapter::IsSingleFile() const {
    return m_task.GetStorage().IsSingleFile();
}
bool CTaskSheetAdapter::HasUtf8Names() const {
    return m_task.HasUtf8Names();
}
std::string CTaskSheetAdapter::GetTorrentName() const {
    return m_task.GetTorrentName();
}
std::string CTaskSheetAdapter::GetSaveLocation() const {
    return m_task.GetSaveLocation();
}
std::string CTaskSheetAdapter::GetShowName() const {
    return m_task.GetShowName();
}
bool CTaskSheetAdapter::IsSeedOnly() const {
    return m_task.GetRecord().SeedOnly;
}
std::string CTaskSheetAdapter::GetComment() const {
    return m_task.GetRecord().Comment;
}
std::string CTaskSheetAdapter::GetPublisher() const {
    return m_task.GetRecord().Publisher;
}
std::string CTaskSheetAdapter::GetPublisherUrl() const {
    return m_task.GetRecord().PublisherUrl;
}
int64_t CTaskSheetAdapter::GetTotalSize() const {
    return m_task.GetTotalSize();
}

// Gives a snapshot in the storage's own order. Sizes, done bytes and priorities do not follow the
// task afterwards, so a caller that wants fresh progress has to ask again.
std::vector<SheetFile> CTaskSheetAdapter::GetFiles() const {
    std::vector<SheetFile> files;
    for (const TaskFileInfo& info : m_task.GetStorage().GetFiles()) {
        SheetFile f;
        f.relativeName = info.relativeName;
        f.currentName = info.currentName;
        f.path = info.path;
        f.size = info.size;
        f.doneBytes = info.doneBytes;
        f.priority = info.priority;
        files.push_back(std::move(f));
    }
    return files;
}

SheetTaskEdits CTaskSheetAdapter::GetEdits() const {
    const TaskRecord& record = m_task.GetRecord();
    SheetTaskEdits e;
    e.saveLocation = record.SaveLocation;
    e.showName = record.ShowName;
    e.seedOnly = record.SeedOnly;
    e.comment = record.Comment;
    e.switches.taskSpecConfig = record.TaskSpecConfig;
    e.switches.chatEnabled = record.ChatEnabled;
    e.switches.peerExchangeEnabled = record.PeerInfoExchangeEnabled;
    // This one comes from the task and not from its record. ApplyEdits does not write it back, so
    // a change to it in the sheet has no effect.
    e.switches.peerExchangeBanned = m_task.IsPeerExchangeBanned();
    e.switches.uploadRateKept = record.UploadRateKept;
    e.switches.uploadRateMax = record.UploadRateMax;
    return e;
}

// Mirrors GetEdits field by field, apart from peerExchangeBanned. A field added to only one of the
// two would be shown but not saved, or saved from a default value.
void CTaskSheetAdapter::ApplyEdits(const SheetTaskEdits& e) {
    // A fresh copy: what the engine changed while the sheet was open stays.
    TaskRecord record = m_task.GetRecord();
    record.SaveLocation = e.saveLocation;
    record.ShowName = e.showName;
    record.SeedOnly = e.seedOnly;
    record.Comment = e.comment;
    record.TaskSpecConfig = e.switches.taskSpecConfig;
    record.ChatEnabled = e.switches.chatEnabled;
    record.PeerInfoExchangeEnabled = e.switches.peerExchangeEnabled;
    record.UploadRateKept = e.switches.uploadRateKept;
    record.UploadRateMax = e.switches.uploadRateMax;
    // All the edits go in with one call, so the engine gets the complete record and not a
    // half-changed one.
    m_task.ApplyRecord(record);
}

void CTaskSheetAdapter::SetFilePriority(int32_t firstFile, int32_t lastFile, int32_t priority) {
    m_task.SetFilePriority(firstFile, lastFile, priority);
}

bool CTaskSheetAdapter::HasPeerManager() const {
    return m_task.GetPeerManager() != nullptr;
}

void CTaskSheetAdapter::CancelUnwantedRequests() {
    // A task may have no peer manager; then there are no requests to cancel or resume, and both
    // calls do nothing.
    if (ITaskPeers* peers = m_task.GetPeerManager()) peers->CancelUnwantedRequests();
}

void CTaskSheetAdapter::ResumeRequests() {
    if (ITaskPeers* peers = m_task.GetPeerManager()) peers->ResumeRequests();
}

void CTaskSheetAdapter::UpdateTask() {
    // The task is named by its info hash here, not by the object this adapter refers to.
    tasks::Update(m_task.GetInfoHash());
}

std::string CTaskSheetAdapter::GetTrackerText() const {
    const CTrackerManager* trackers = m_task.GetTrackerManager();
    // A task without a tracker manager gives the same empty text as an empty result would, so
    // callers cannot tell the two apart.
    return trackers ? trackers->GetAnnounceListText(kTrackerLineEnd) : std::string();
}

void CTaskSheetAdapter::SetTrackerText(const std::string& text) {
    CTrackerManager* trackers = m_task.GetTrackerManager();
    if (!trackers) return;
    trackers->SetAnnounceListText(text, kTrackerSeparators);
    // Has to follow SetAnnounceListText, so that the rules work on the new list and not on the one
    // it replaces. The maker's SetTrackerText has no such step.
    trackers->ApplyOldTrackerRules();
}

bool CTaskSheetAdapter::ReloadCommentAndPublisher(uint32_t codePage) {
    return m_task.ReloadCommentAndPublisher(codePage);
}

void CTaskSheetAdapter::LoadStatusOnce() {
    m_task.LoadStatusOnce();
}
void CTaskSheetAdapter::SaveStatus() {
    m_task.SaveStatus();
}

// Mixes two sources: the texts and the submitted mark come from the record, while name, size and
// hash are asked of the task. The hash is turned into hex text here.
SubmitTaskTexts CTaskSheetAdapter::GetSubmitTexts() const {
    const TaskRecord& record = m_task.GetRecord();
    SubmitTaskTexts t;
    t.comment = record.Comment;
    t.publisher = record.Publisher;
    t.publisherUrl = record.PublisherUrl;
    t.relatedUrl = record.Info_Related_Url;
    t.catalog = record.Info_Catalog;
    t.rating = record.Info_Rating;
    t.name = m_task.GetShowName();
    t.size = m_task.GetTotalSize();
    t.infoHashHex = HexEncode(m_task.GetInfoHash());
    t.submitted = record.Submitted;
    return t;
}

// Writes back just the comment, the publisher, the two addresses, the catalog and the rating.
// Name, size, hash and the submitted mark in the argument are ignored, and other record fields
// keep their current values.
void CTaskSheetAdapter::SetSubmitTexts(const SubmitTaskTexts& t) {
    TaskRecord record = m_task.GetRecord();
    record.Comment = t.comment;
    record.Publisher = t.publisher;
    record.PublisherUrl = t.publisherUrl;
    record.Info_Related_Url = t.relatedUrl;
    record.Info_Catalog = t.catalog;
    record.Info_Rating = t.rating;
    m_task.ApplyRecord(record);
}

// --- the maker task --------------------------------------------------------------

bool CMakerTaskAdapter::AddFile(const std::string& path) {
    return m_maker.AddFile(path);
}
bool CMakerTaskAdapter::AddFolder(const std::string& path) {
    return m_maker.AddFolder(path);
}
void CMakerTaskAdapter::SetChatRoom(const std::string& name) {
    m_maker.SetChatRoom(name);
}
void CMakerTaskAdapter::SetPieceSize(int32_t bytes) {
    m_maker.SetPieceSize(bytes);
}

void CMakerTaskAdapter::SetTorrentFile(const std::string& path) {
    // The second argument is fixed here; the launcher's interface offers no way to choose it.
    m_maker.SetTorrentFile(path, false);
}

void CMakerTaskAdapter::SetTrackerText(const std::string& text) {
    if (CTrackerManager* trackers = m_maker.GetTrackerManager()) {
        trackers->SetAnnounceListText(text, kTrackerSeparators);
    }
}

std::string CMakerTaskAdapter::GetTrackerText() const {
    const CTrackerManager* trackers = m_maker.GetTrackerManager();
    return trackers ? trackers->GetAnnounceListText(kTrackerLineEnd) : std::string();
}

void CMakerTaskAdapter::SetOverwrite(bool overwrite) {
    m_maker.SetOverwrite(overwrite);
}
std::string CMakerTaskAdapter::GetLastError() const {
    return m_maker.GetLastError();
}
// Reads come straight from the maker's record, but writes go through the maker's own setters,
// unlike the copy and ApplyRecord used for ordinary tasks.
std::string CMakerTaskAdapter::GetComment() const {
    return m_maker.GetRecord().Comment;
}
void CMakerTaskAdapter::SetComment(const std::string& text) {
    m_maker.SetComment(text);
}
std::string CMakerTaskAdapter::GetPublisher() const {
    return m_maker.GetRecord().Publisher;
}
void CMakerTaskAdapter::SetPublisher(const std::string& name) {
    m_maker.SetPublisher(name);
}
std::string CMakerTaskAdapter::GetPublisherUrl() const {
    return m_maker.GetRecord().PublisherUrl;
}
void CMakerTaskAdapter::SetPublisherUrl(const std::string& url) {
    m_maker.SetPublisherUrl(url);
}

bool CMakerSheetSystem::IsFolder(const std::string& path) {
    return DirectoryExists(path);
}

bool CMakerSheetSystem::Exists(const std::string& path) {
    // A folder that already has the name counts as taken, just as a file does.
    return DirectoryExists(path) || FileExists(path);
}

bool CMakerSheetSystem::AskReplace(const std::string& question) {
    // Without a window to ask in, nothing is replaced.
    return askReplace ? askReplace(question) : false;
}

void CMakerSheetSystem::ShowRefusal(const std::string& text) {
    // The callback is empty until a window sets it; the text is then still shown, through the
    // engine's message box.
    if (showRefusal) {
        showRefusal(text);
    } else {
        ShowMessageBox(text, IUiServices::MessageKind::kError);
    }
}

// --- the engine --------------------------------------------------------------------

bool CEngineSheetAdapter::IsAlive() const {
    return tasks::Available();
}

int32_t CEngineSheetAdapter::CurrentListSize() const {
    if (!tasks::Available()) return 0;
    return int32_t(ShownTaskIds().size());
}

// The list is fetched anew on each call, so a row is only good for the moment; keep the id
// instead. With three tasks shown, row 2 gives the last id, while rows 3 and -1 give an empty one,
// which TaskById answers with null.
std::string CEngineSheetAdapter::TaskIdAt(int32_t row) const {
    if (!tasks::Available() || row < 0) return {};
    const std::vector<tasks::TaskId> ids = ShownTaskIds();
    return size_t(row) < ids.size() ? ids[size_t(row)] : std::string();
}

ILaunchTask* CEngineSheetAdapter::TaskById(const std::string& taskId) {
    CTask* task = taskId.empty() ? nullptr : FindSheetTask(taskId);
    return task ? &For(*task) : nullptr;
}

CTaskSheetAdapter& CEngineSheetAdapter::For(CTask& task) {
    // Indexing the map creates an empty slot for a new task, filled on the next line. The adapter
    // lives on the heap, so its address stays the same as the map grows, and Submit depends on
    // that.
    auto& slot = m_tasks[&task];
    if (!slot) slot = std::make_unique<CTaskSheetAdapter>(task);
    return *slot;
}

void CEngineSheetAdapter::WriteDownloadList() {
    tasks::SaveDownloadList();
}

void CEngineSheetAdapter::SaveDownloadList() {
    tasks::SaveDownloadList();
}

void CEngineSheetAdapter::PostUpdateAllViews() {
    if (IUiServices* ui = GetUiServices()) ui->PostUpdateAllViews();
}

// Finds the engine task by comparing adapter addresses. Only an adapter handed out by For or
// TaskById of this object can match; another ILaunchTask is passed over silently.
void CEngineSheetAdapter::Submit(ILaunchTask& task) {
    if (!tasks::Available()) return;
    for (auto& [raw, adapter] : m_tasks) {
        if (adapter.get() == &task) {
            engine_api::SubmitTorrent(*raw);
            return;
        }
    }
}

// The returned reference belongs to m_makerAdapter and ends with the next NewMakerTask or
// DropMakerTask. The piece size is set to 0 beforehand, so a caller that wants another must set it
// on the target.
IMakerTarget& CEngineSheetAdapter::NewMakerTask() {
    m_maker = tasks::NewMakerTask();
    m_maker->SetPieceSize(0);
    m_makerAdapter = std::make_unique<CMakerTaskAdapter>(*m_maker);
    return *m_makerAdapter;
}

void CEngineSheetAdapter::StartMaker(bool chatRoom) {
    // m_maker is a plain pointer that owns nothing, so the task layer has to recognise it before
    // anything below uses it.
    if (!tasks::IsMakerTask(m_maker)) return;
    if (chatRoom) {
        // A chat room's torrent is written at once, so the end-of-hashing handler is called by
        // hand here. The other branch only prepares the task and returns without that call. A
        // failure in either branch falls through to the message.
        if (m_maker->WriteTorrent()) {
            OnMakerHashingEnded(*m_maker);
            return;
        }
    } else if (m_maker->Prepare()) {
        return;
    }
    ShowMessageBox("The torrent was not made: " + m_maker->GetLastError(),
                   IUiServices::MessageKind::kError);
}

void CEngineSheetAdapter::DropMakerTask() {
    tasks::DropMakerTask(m_maker);
    m_maker = nullptr;
    // The adapter refers to the dropped task, so it must go too; a target kept from NewMakerTask
    // is invalid from here on.
    m_makerAdapter.reset();
}

void ShowSheetWarning(const std::string& text) {
    ShowMessageBox(text, IUiServices::MessageKind::kWarning);
}
