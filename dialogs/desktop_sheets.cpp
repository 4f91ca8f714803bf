/*
 * Joins the sheet launchers to the engine adapter, the wx windows and the system helpers, and
 * forwards each request to them.
 */
#include "dialogs/desktop_sheets.h"

// The launchers receive the other four members, which are declared before them and so are built
// first and destroyed after them.
CDesktopSheets::CDesktopSheets(wxWindow* parent, COpenDialogSet& dialogs)
    : m_windows(parent, dialogs),
      m_launchers(m_engine, m_windows, m_system, m_makerSystem, dialogs) {
    m_makerSystem.askReplace = AskReplaceBox;
    m_makerSystem.showRefusal = ShowRefusalBox;
}

bool CDesktopSheets::RunTaskPropertySheet(const std::string& taskId,
                                          const std::string& torrentFolder, int32_t& addPaused) {
    ILaunchTask* task = m_engine.TaskById(taskId);
    // An unknown id ends here, with addPaused left as it was.
    if (!task) return false;
    // The launchers count start modes as the sheet does: 1 is start later.
    return m_launchers.RunTaskPropertySheet(*task, addPaused, torrentFolder);
}

bool CDesktopSheets::RunTorrentMakerSheet(const std::string& source, const std::string& output) {
    return m_launchers.RunTorrentMakerSheet(source, output);
}
