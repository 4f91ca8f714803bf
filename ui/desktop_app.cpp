#include "ui/desktop_app.h"

#include "core/registry_profile.h"
#include "core/settings.h"
#include "engine/add_torrent.h"
#include "engine/engine.h"
#include "engine/engine_notify.h"
#include "engine/web_job.h"
#include "shell/shell_controller.h"
#include "shell/shell_engine.h"
#include "shell/shell_timers.h"
#include "ui/main_frame.h"

namespace {

constexpr const char kWindowSection[] = "AppWindow";

}  // namespace

CDesktopApp::CDesktopApp(std::function<void()> onQuit) : m_onQuit(std::move(onQuit)) {}

CDesktopApp::~CDesktopApp() { Finish(); }

bool CDesktopApp::Start() {
    if (!m_loop.IsValid()) return false;
    platform::SetMainLoop(&m_loop);
    m_loop.SetMessageSink([this](const platform::Message& message) {
        if (m_controller) {
            m_controller->OnEngineNotify(message);
        } else {
            HandleEngineNotify(message);
        }
        HandleOpenTorrentFile(message);
    });
    m_source = std::make_unique<platform::CGlibSource>(m_loop);

    m_settings = std::make_unique<CSettings>();
    g_settings = m_settings.get();
    SetUiServices(&m_ui);
    m_engine = std::make_unique<CEngine>();

    m_frame = new CMainFrame;
    m_seams = std::make_unique<CFrameSeams>(m_frame, [this] {
        if (m_onQuit) m_onQuit();
    });
    m_timers = std::make_unique<CShellTimers>(m_loop, [this](int id) {
        if (m_controller) m_controller->OnTimer(id);
    });
    m_shellEngine = std::make_unique<CShellEngine>([this] { m_engine.reset(); });
    ShellServices services;
    m_controller = std::make_unique<CShellController>(ShellControllerSeams{
        *m_timers, *m_shellEngine, *m_seams, *m_seams, *m_seams, *m_seams, m_dialogs, services});
    m_frame->SetController(m_controller.get());
    m_frame->SetOpenFiles([this](const std::string& path) { OpenDocumentFile(path); });
    m_ui.SetWindow(m_frame, m_controller.get());

    // The placement kept from the last run.
    const bool maximized = GetProfileBool(kWindowSection, "Maximized", false);
    const int64_t left = GetProfileInt64(kWindowSection, "left", 0);
    const int64_t top = GetProfileInt64(kWindowSection, "top", 0);
    const int64_t right = GetProfileInt64(kWindowSection, "right", 0);
    const int64_t bottom = GetProfileInt64(kWindowSection, "bottom", 0);
    if (!maximized && right > left && bottom > top) m_frame->ApplyPlacement(left, top, right, bottom);
    m_frame->Show(true);
    if (maximized) m_frame->Maximize(true);
    m_frame->ApplyStoredBars();
    m_controller->Start();
    return true;
}

void CDesktopApp::OpenDocumentFile(const std::string& path) {
    AddTorrentOptions options;
    AddTorrentTask(path, options);
}

void CDesktopApp::Finish() {
    m_ui.SetWindow(nullptr, nullptr);
    m_controller.reset();
    m_engine.reset();
    if (m_frame) {
        m_frame->SetController(nullptr);
        m_frame->wxWindow::Destroy();
        m_frame = nullptr;
    }
    m_seams.reset();
    m_timers.reset();
    m_shellEngine.reset();
    if (GetUiServices() == &m_ui) SetUiServices(nullptr);
    if (g_settings == m_settings.get()) g_settings = nullptr;
    m_settings.reset();
    m_source.reset();
    if (platform::MainLoop() == &m_loop) platform::SetMainLoop(nullptr);
}
