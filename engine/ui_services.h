#pragma once
// What the engine and the add flow ask of the user interface goes through
// IUiServices: message boxes, the task property sheet (the add flow's), the
// torrent maker sheet, the main window's notices and view refreshes. The
// desktop program installs its windows' implementation; CHeadlessUiServices
// (engine/headless_ui_services.h) answers every question the way a silent
// add would and writes every notice to the engine log. Engine thread only.
#include <cstdint>
#include <string>

class CTask;

// What the maker sheet hands the torrent maker.
struct TorrentMakerOptions {
    std::string source;     // file or folder
    std::string target;     // the .torrent to write; empty: beside the source
    std::string tracker;    // announce URL
    int32_t pieceSize = 0;  // bytes; 0 = chosen from the total size
    std::string comment;
    bool overwrite = false;  // the caller agreed to replace an existing target
};

class IUiServices {
public:
    enum class MessageKind { kInformation, kWarning, kError };

    virtual ~IUiServices() = default;

    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text, MessageKind kind) = 0;
    // The usage or help text of the command line.
    virtual void ShowCommandLineText(const std::string& text) = 0;

    // The task property sheet before a task is added, asked by the add flow
    // between the engine's two steps (engine/add_torrent.h). addPaused is 1
    // (add paused), 0 (start) or -1 (unset: an existing task); the sheet may
    // change it. False when the user cancelled.
    virtual bool RunTaskPropertySheet(CTask& task, const std::string& torrentFolder,
                                      int32_t& addPaused) = 0;
    // The torrent maker sheet; true when a make was started.
    virtual bool RunTorrentMakerSheet(const std::string& source, const std::string& target) = 0;

    // A task was added (the add flow, once it is listed): show the transfer
    // view with its row selected.
    virtual void ShowAddedTask(CTask& task) = 0;
    // A task reached 1000 per mille (the completion balloon).
    virtual void NotifyTaskComplete(CTask& task) = 0;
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
