#pragma once
// The program's place on the desktop, per user and only under the user's own
// XDG folders: the launcher entry halvern.desktop (which makes the program the
// opener of .torrent files), the default-application line of mimeapps.list
// with a backup of the handler it replaces, a MIME package for unfinished
// downloads ("*.vn!"), the "make torrent" entries of the Dolphin and Nemo file
// managers and the autostart entry. Every file is written atomically; nothing
// here reports a failure, the program runs on without it.
// User-interface thread only.
#include <string>
#include <vector>

namespace platform {
class CEventLoop;
}

// Where the files go. Made from the environment: $XDG_DATA_HOME and
// $XDG_CONFIG_HOME count only when they are absolute and inside $HOME,
// else ~/.local/share and ~/.config. Empty folders when there is no home.
struct DesktopFolders {
    std::string data;     // applications/, mime/, kio/, nemo/ below it
    std::string config;   // mimeapps.list, autostart/
    std::string program;  // the program file the entries start

    static DesktopFolders FromEnvironment();
};

// One argument of a desktop entry's Exec line: quoted when it needs to be,
// with the escapes a desktop entry's string and Exec rules ask for ('%' is
// doubled). False for a text no entry can carry (control characters).
bool QuoteDesktopExecArgument(const std::string& argument, std::string& out);

inline constexpr const char kDesktopFileName[] = "halvern.desktop";
inline constexpr const char kTorrentMimeType[] = "application/x-bittorrent";

class CDesktopIntegration {
public:
    explicit CDesktopIntegration(DesktopFolders folders, platform::CEventLoop* loop = nullptr)
        : m_folders(std::move(folders)), m_loop(loop) {}

    enum class DefaultHandler {
        kLeave,   // the default-application line is not touched
        kIfFree,  // taken while no other application is the default
        kTake,    // taken (the user asked); the one it replaces is kept once
    };
    // The launcher entry, the MIME package of the unfinished-file type and
    // the default-application line as `handler` says. False when another
    // application is the default and stays so.
    bool RegisterTorrentFileType(const std::string& unfinishedDescription,
                                 DefaultHandler handler = DefaultHandler::kIfFree);
    // The desktop file of the default handler of .torrent files, as the
    // desktop finds it (the mimeapps.list files in the XDG order); empty
    // when there is none.
    std::string CurrentTorrentHandler() const;
    // Puts the kept handler back and forgets it; with none kept ours stays.
    void RestoreTorrentFileType();
    void RegisterExplorerMakeVerbs(const std::string& fileText, const std::string& folderText);
    void UnregisterExplorerMakeVerbs();
    void RegisterRunAtStartup();
    void UnregisterRunAtStartup();
    // The program's icon in the user's icon theme (hicolor), the one the
    // entries name; written with the launcher entry, removed with the
    // file-type registration.
    void InstallIcons();
    void RemoveIcons();
    // The icon files, the drawing last.
    std::vector<std::string> IconPaths() const;

    std::string DesktopFilePath() const;
    std::string MimeAppsPath() const;
    std::string MimePackagePath() const;
    std::string DolphinMenuPath() const;
    std::string NemoActionPath() const;
    std::string AutostartPath() const;
    std::string IconThemeFolder() const;

private:
    // Where the list is written: MimeAppsPath, or the file a link there
    // names inside the home folder; empty for a link that leads elsewhere.
    std::string MimeAppsTarget() const;
    bool WriteEntry(const std::string& path, const std::string& content, bool executable);
    std::string ExecLine(const std::string& arguments) const;
    void UpdateDatabase(const char* tool, const std::string& folder);

    DesktopFolders m_folders;
    platform::CEventLoop* m_loop;
};

// The value of one key in a section of a key file's text; false when absent.
bool FindKeyFileValue(const std::string& text, const std::string& section, const std::string& key,
                      std::string& value);
// The text with that key's line set to key=value (added at the end of the
// section, or with a new section at the end); every other byte stays.
std::string SetKeyFileValue(const std::string& text, const std::string& section,
                            const std::string& key, const std::string& value);

// The profile entry that keeps the replaced handler.
inline constexpr const char kIntegrationSection[] = "DesktopIntegration";
inline constexpr const char kOldDefaultEntry[] = "OldDefault";
// The handler that was left the default, with the Options row unticked for
// it: a tick the user sets again afterwards takes the default.
inline constexpr const char kLeftDefaultEntry[] = "LeftDefault";
