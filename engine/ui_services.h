#pragma once
// What the engine tells the user interface goes through IUiServices:
// message boxes, the command line's text, the main window's notices and view
// refreshes, the desktop integration. It asks nothing: the sheets and the
// added task shown are the flows' (engine/flow_windows.h). Tasks go by id,
// their info hash. The desktop program installs its windows'
// implementation; CHeadlessUiServices (engine/headless_ui_services.h) writes
// every notice to the engine log. Engine thread only.
#include <cstdint>
#include <string>

class IUiServices {
public:
    enum class MessageKind { kInformation, kWarning, kError };

    virtual ~IUiServices() = default;

    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text, MessageKind kind) = 0;
    // The usage or help text of the command line.
    virtual void ShowCommandLineText(const std::string& text) = 0;

    // The task with this id reached 1000 per mille (the completion balloon).
    virtual void NotifyTaskComplete(const std::string& taskId) = 0;
    // The views should refresh soon (coalesced by the main window).
    virtual void PostUpdateAllViews() = 0;

    // The desktop's file association and menus, written by the engine
    // start-up once the listen port is open. makeVerbs: the "make torrent"
    // entries of the file managers are wanted too. Nothing without a desktop.
    virtual void RegisterDesktopIntegration(const std::string& /*unfinishedFileType*/,
                                            bool /*makeVerbs*/, const std::string& /*fileVerb*/,
                                            const std::string& /*folderVerb*/) {}
    // What the engine shutdown undoes or keeps: the make entries removed, the
    // previous .torrent handler put back, the start with the session written
    // (else removed).
    virtual void RestoreDesktopIntegration(bool /*removeMakeVerbs*/, bool /*restoreFileType*/,
                                           bool /*runAtStartup*/) {}
};

// The services of the running program; null before one is installed.
IUiServices* GetUiServices();
void SetUiServices(IUiServices* services);

// A message box through the installed services; without them the text goes to
// the engine log.
void ShowMessageBox(const std::string& text,
                    IUiServices::MessageKind kind = IUiServices::MessageKind::kInformation);
// A notice without a window: to the engine log while it keeps lines, else to
// the error stream, so nothing said before start-up or after shutdown is lost.
void TellEngineLog(const std::string& text);
