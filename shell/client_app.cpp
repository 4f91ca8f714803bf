/*
 * Carries the program from its arguments to a running main window and takes it down again. The
 * start claims the profile before it makes the settings, the engine and the window, so a process
 * that hands its request over or is refused creates none of them. A failed step shows a message
 * and leaves its result in m_exitCode. Torrent requests come from this start's own arguments, from
 * a drop on the window or from a later start, and none is carried out while no engine exists. The
 * way down is the reverse: listening stops, then the shown tasks, the engine and the settings go.
 */
#include "shell/client_app.h"

#include <exception>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/profile_document.h"
#include "core/settings.h"
#include "engine/add_flow.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/maker_flow.h"
#include "engine/task.h"
#include "engine/ui_services.h"
#include "platform/profile.h"
#include "shell/shown_tasks.h"

namespace {

// Only A to Z change, so the result does not depend on the locale and the bytes of other UTF-8
// letters stay as they are.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

CClientApp::CClientApp(platform::CEventLoop& loop, IAppFrame& frame, IUiServices& ui,
                       std::vector<std::string> args, std::string workingFolder,
                       std::string activationToken)
    : m_loop(loop),
      m_frame(frame),
      m_ui(ui),
      m_args(std::move(args)),
      m_workingFolder(std::move(workingFolder)),
      m_activationToken(std::move(activationToken)),
      m_instance(loop, platform::ProfileDirectory()) {}

// ExitInstance may have run already; its resets then find null pointers and do nothing. Without
// this call g_settings could be left pointing at deleted settings.
CClientApp::~CClientApp() {
    ExitInstance();
}

bool CClientApp::InitInstance() {
    // A command line that does not parse is answered here, on this terminal,
    // rather than in the running instance.
    m_request = ParseCommandLine(m_args, m_workingFolder);
    if (!m_request.parsed) {
        // Started from a terminal, the text is seen there as well as in the box.
        PrintCommandLineText(m_request);
        m_ui.ShowCommandLineText(m_request.usageText);
        if (m_request.help || m_request.version) {
            m_exitCode = CommandLineExitCode(m_request);
            return false;
        }
        // CancelStart may have been called while the box was open. m_exitCode is still 0 at this
        // point.
        if (m_startCancelled) return false;
        // A launcher's unknown option still gets the program: the request
        // stays empty, and a running instance is only brought to the front.
    }
    if (platform::ProfileDirectory().empty()) {
        m_ui.ShowMessage("Error occurs when initializing Halvern",
                         IUiServices::MessageKind::kError);
        m_exitCode = 1;
        return false;
    }

    // A command line that did not parse is handed over as the program name alone, so the running
    // instance does not show the same usage text again. The test for an empty list comes first
    // because front() needs an element.
    const std::vector<std::string> handedArgs =
        m_request.parsed || m_args.empty() ? m_args : std::vector<std::string>{m_args.front()};
    switch (m_instance.Start({m_workingFolder, m_activationToken, handedArgs})) {
        case CInstanceService::StartResult::kHandedOver:
            m_exitCode = 0;
            return false;
        case CInstanceService::StartResult::kNoAnswer:
            m_ui.ShowMessage("Another instance holds this profile and does not answer.",
                             IUiServices::MessageKind::kError);
            m_exitCode = 1;
            return false;
        case CInstanceService::StartResult::kHeldByOther:
            m_ui.ShowMessage("This profile is in use by " + m_instance.Holder().Describe() + ".",
                             IUiServices::MessageKind::kError);
            m_exitCode = 1;
            return false;
        case CInstanceService::StartResult::kNoSocket:
            m_ui.ShowMessage(
                "Another instance holds this profile and cannot be reached: there is no usable "
                "folder for its socket.",
                IUiServices::MessageKind::kError);
            m_exitCode = 1;
            return false;
        case CInstanceService::StartResult::kRefused:
            // Already on standard error; a box as well where there is a display.
            m_ui.ShowMessage(m_instance.Refusal(), IUiServices::MessageKind::kError);
            m_exitCode = 1;
            return false;
        case CInstanceService::StartResult::kFirst:
            break;
    }
    if (m_startCancelled) return false;

    const bool maximized = GetProfileBool(kAppWindowSection, "Maximized", true);
    try {
        // The settings come first because CreateEngine reads one of them. When either call throws,
        // whatever was made by then stays in its member until ExitInstance.
        CreateSettings();
        CreateEngine();
    } catch (...) {
        m_ui.ShowMessage("Error occurs when initializing Halvern",
                         IUiServices::MessageKind::kError);
        m_exitCode = 1;
        return false;
    }
    // Listening starts only once the engine exists, since OnHandOver drops a request that finds
    // none. The callback holds this object's pointer; DeleteEngine stops the listening. A failure
    // here is logged and the start goes on.
    if (!m_instance.Listen([this](const CommandLineRequest& request, const std::string& token,
                                  const std::string& copy) { OnHandOver(request, token, copy); })) {
        AppendEngineLog("This instance cannot take the requests of other starts.");
    }

    // The normal rectangle first, also for a maximised window: it is where
    // the window goes when it is restored, and the frame applies it before
    // the window is shown.
    m_frame.ApplyPlacement(GetProfileInt64(kAppWindowSection, "left", 0),
                           GetProfileInt64(kAppWindowSection, "top", 0),
                           GetProfileInt64(kAppWindowSection, "right", 500),
                           GetProfileInt64(kAppWindowSection, "bottom", 400));
    if (!m_frame.CreateFrame(maximized)) {
        m_ui.ShowMessage("Error occurs when create main window.", IUiServices::MessageKind::kError);
        m_exitCode = 1;
        return false;
    }
    m_frame.ShowWelcomePage();
    if (m_request.tray || SettingFlag<Setting::StartupMinimized>()) {
        m_frame.MinimizeToTray();
    }
    return true;
}

int CClientApp::ExitInstance() {
    DeleteEngine();
    if (m_settings) {
        // Cleared only while it points at this object's settings; a pointer set by someone else is
        // left alone.
        if (g_settings == m_settings.get()) g_settings = nullptr;
        m_settings.reset();
    }
    return m_exitCode;
}

void CClientApp::CreateSettings() {
    // The old settings are deleted by the assignment below, so the global pointer must let go of
    // them first.
    if (g_settings == m_settings.get()) g_settings = nullptr;
    m_settings = std::make_unique<CSettings>();
    g_settings = m_settings.get();
}

void CClientApp::CreateEngine() {
    // The old engine is gone before the new one is constructed, so this object never holds two.
    // DeleteEngine also stops the listening, which is why InitInstance calls Listen after this
    // method and not before.
    DeleteEngine();
    m_engine = std::make_unique<CEngine>();
    m_engine->autoRunPending = SettingFlag<Setting::StartupAutoRunTask>();
    m_shownTasks = std::make_unique<CShownTasks>();
}

void CClientApp::DeleteEngine() {
    // No later start's request may arrive while the engine is being taken apart, so this goes
    // first. The shown tasks were made after the engine and are dropped before it.
    m_instance.StopListening();
    m_shownTasks.reset();
    m_engine.reset();
}

bool CClientApp::HasPendingStopAnnounces() {
    // The leading colons pick the engine's free function; without them the method would call
    // itself.
    return ::HasPendingStopAnnounces();
}

void CClientApp::OpenDocumentFile(const std::string& path) {
    if (!engine_api::Exists() || path.empty()) return;
    const std::string item = StripTrailingSlash(path);
    const std::string folder = GetDirectoryPart(item);
    const std::string name = GetFileNamePart(item);
    const size_t dot = name.rfind('.');
    // Without a dot the extension is empty and the item goes to the maker. "Film.TORRENT" gives
    // "torrent" and is added when it is no folder.
    const std::string extension = dot == std::string::npos ? "" : LowerAscii(name.substr(dot + 1));
    // A folder is a source for the maker whatever its name.
    if (extension == "torrent" && !DirectoryExists(item)) {
        CAddFlow().Add(AddTorrentParams::Dropped(item));
    } else {
        RequestMakeTorrent(item, folder);
    }
}

void CClientApp::RunPendingCommandLine() {
    if (m_commandLineDone || !engine_api::Exists()) return;
    // Set before the request runs, so a tick that comes in while it is still busy does not run it
    // twice. A tick without an engine leaves the flag alone and the next one tries again.
    m_commandLineDone = true;
    if (!m_request.dummy) ExecuteCommandLine(m_request);
}

void CClientApp::OnHandOver(const CommandLineRequest& request, const std::string& activationToken,
                            const std::string& torrentCopy) {
    m_frame.RaiseWindow(activationToken);
    if (request.noFile && m_frame.IsMinimizedToTray()) m_frame.RestoreFromTray();
    if (!engine_api::Exists()) return;
    if (!request.parsed) {
        m_ui.ShowCommandLineText(request.usageText);
        return;
    }
    if (request.file.empty()) return;
    // The maker takes the named file or folder itself, so this is decided before the copy is asked
    // for.
    if (request.make) {
        RequestMakeTorrent(request.file, request.output);
        return;
    }
    if (torrentCopy.empty()) {
        // Only what the instance service copied is added: the named file
        // was no regular file of a torrent's size (a FIFO, a device).
        const std::string text = GetFileSize64(request.file) >= uint64_t(CTask::kMaxTorrentFileSize)
                                     ? "Torrent file too large."
                                     : "Can't open torrent file: " + request.file;
        if (request.silent) {
            AppendEngineLog(text);
        } else {
            m_ui.ShowMessage(text, IUiServices::MessageKind::kError);
        }
        return;
    }
    CAddFlow().Add(AddTorrentParams::HandedOver(torrentCopy, request.file, request.output,
                                                request.silent, request.paused));
}
