/*
 * Opens the task properties, torrent maker and submit dialogs over models that live on the stack
 * for the modal loop. Each run gives RunRegisteredDialog the loop, a test that the engine still
 * exists and the step that stores the result. The row-based entry points look up the task, run its
 * dialog and, on success, save the task's status and the download list, then refresh the views.
 */
#include "dialogs/sheet_launchers_model.h"

namespace {

// A hash check owns the task's files until it ends.
bool IsHashChecking(const ISheetTask& task) {
    return task.GetSubState() != 0;
}

}  // namespace

CSheetLaunchers::CSheetLaunchers(ISheetEngine& engine, ISheetWindows& windows, ISheetSystem& system,
                                 IMakerSheetSystem& makerSystem, COpenDialogSet& dialogs)
    : m_engine(engine),
      m_windows(windows),
      m_system(system),
      m_makerSystem(makerSystem),
      m_dialogs(dialogs) {}

ILaunchTask* CSheetLaunchers::TaskAtRow(int32_t row) {
    // The engine test comes first so the list is not asked once the engine is gone. With three
    // tasks, rows 0 to 2 are accepted and 3 or -1 gives null.
    if (!m_engine.IsAlive() || row < 0 || row >= m_engine.CurrentListSize()) return nullptr;
    return m_engine.TaskById(m_engine.TaskIdAt(row));
}

bool CSheetLaunchers::RunTaskPropertySheet(ILaunchTask& task, int32_t& startMode,
                                           const std::string& savePath) {
    if (IsHashChecking(task)) return false;
    task.LoadStatusOnce();
    CTorrentSheetModel general(task, m_system, savePath, startMode);
    CTorrentServerModel advanced(task, general);
    // Declared after both models, so it is destroyed before them.
    std::unique_ptr<ISheetWindow> window = m_windows.MakeTaskSheet(general, advanced);
    return RunRegisteredDialog(
        m_dialogs, *window, [&] { return window->RunModal(); }, [&] { return m_engine.IsAlive(); },
        [&] {
            // One copy of the task's settings for both pages, taken now: the
            // engine ran during the loop.
            SheetTaskEdits edits = task.GetEdits();
            // Both pages write into the same edits before ApplyEdits, so neither page's changes
            // are overwritten by a stale copy from the other.
            general.Ok(edits);
            advanced.Ok(edits);
            task.ApplyEdits(edits);
            general.Apply();
            advanced.Apply();
            task.UpdateTask();
            startMode = general.StartMode();
        });
}

bool CSheetLaunchers::ShowTaskPropertiesAt(int32_t row) {
    ILaunchTask* task = TaskAtRow(row);
    if (!task) return false;
    // The start mode the sheet writes back is not used for a task already in the list.
    int32_t startMode = -1;
    // After a false result the task pointer is not touched again, since the engine may have ended
    // during the loop.
    if (!RunTaskPropertySheet(*task, startMode, std::string())) return false;
    task->SaveStatus();
    m_engine.WriteDownloadList();
    m_engine.PostUpdateAllViews();
    return true;
}

bool CSheetLaunchers::RunTorrentMakerSheet(const std::string& source, const std::string& output) {
    if (!m_engine.IsAlive()) return false;
    IMakerTarget& maker = m_engine.NewMakerTask();
    CMakerSheetModel model(maker, m_makerSystem, source, output);
    std::unique_ptr<ISheetWindow> window = m_windows.MakeMakerSheet(model);
    bool started = false;
    RunRegisteredDialog(
        m_dialogs, *window, [&] { return window->RunModal(); }, [&] { return m_engine.IsAlive(); },
        [&] {
            // Leaves started false, so the maker task is dropped below just as on a cancel.
            if (!model.OutputTicked()) return;
            m_engine.StartMaker(model.Kind() == CMakerSheetModel::SourceKind::kChatRoom);
            started = true;
        });
    // The maker task went with the engine when the engine is gone.
    if (!started && m_engine.IsAlive()) m_engine.DropMakerTask();
    return started;
}

bool CSheetLaunchers::RunTorrentSubmitDialog(ILaunchTask& task) {
    if (IsHashChecking(task)) return false;
    task.LoadStatusOnce();
    CSubmitDialogModel model(task.GetSubmitTexts());
    std::unique_ptr<ISheetWindow> window = m_windows.MakeSubmitDialog(model);
    return RunRegisteredDialog(
        m_dialogs, *window, [&] { return window->RunModal(); }, [&] { return m_engine.IsAlive(); },
        [&] {
            task.SetSubmitTexts(model.Result());
            m_engine.Submit(task);
        });
}

bool CSheetLaunchers::SubmitTaskAt(int32_t row) {
    ILaunchTask* task = TaskAtRow(row);
    if (!task) return false;
    if (!RunTorrentSubmitDialog(*task)) return false;
    task->SaveStatus();
    m_engine.SaveDownloadList();
    m_engine.PostUpdateAllViews();
    return true;
}
