/*
 * Writes the files by which a Linux desktop knows the program: its desktop entry, MIME type,
 * icons, file manager menus and autostart entry. New content goes through WriteEntry, which keeps
 * to the home folder and leaves unchanged files alone, and desktop entries take their command from
 * ExecLine. The default for torrent files is one line in the user's mimeapps.list; it is edited as
 * text by FindKeyFileValue and SetKeyFileValue, so the user's other lines survive.
 * RegisterTorrentFileType stores the handler it replaces in the profile, and
 * RestoreTorrentFileType reads it back from there.
 */
#include "shell/desktop_integration.h"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/profile_document.h"
#include "platform/atomic_file.h"
#include "shell/app_icon.h"
#include "shell/child_process.h"

namespace {

constexpr const char kDefaultSection[] = "Default Applications";
constexpr const char kUnfinishedMimeType[] = "application/x-halvern-unfinished";
// A desktop file, list or package is a few KiB; more is not one of them.
constexpr size_t kMaxXdgFileBytes = size_t(1) << 20;

// The file's text, empty when there is none. False when a file is there but
// cannot be used (a device, a FIFO, too large): it must not be replaced.
bool ReadXdgFile(const std::string& path, std::string& text) {
    text.clear();
    platform::ReadRefusal why = platform::ReadRefusal::kNone;
    if (ReadFileToString(path, text, kMaxXdgFileBytes, &why)) return true;
    // Only a missing file counts as an empty one. errno still has to be that of the failed open,
    // so no other call may come between the read and this test.
    return why == platform::ReadRefusal::kCannotOpen && errno == ENOENT;
}

// Every file goes inside the home folder, also when one of its folders is
// a link that leads elsewhere.
bool InsideHome(const std::string& path) {
    // With HOME unset or relative the answer is false, and nothing gets written. The folder is
    // tested rather than the file, which need not exist yet.
    const char* home = getenv("HOME");
    return home && home[0] == '/' && !path.empty() && IsPathInside(GetDirectoryPart(path), home);
}

// Takes the variable only when it is an absolute path inside home, else home plus the fallback.
// With home /home/u and XDG_DATA_HOME set to /srv/data the result is /home/u/.local/share and one
// log line; an unset or empty variable gives the same folder without the line.
std::string EnvironmentFolder(const char* name, const std::string& home, const char* fallback) {
    const char* value = getenv(name);
    if (value && value[0] == '/' && IsPathInside(value, home)) return StripTrailingSlash(value);
    if (value && value[0]) {
        // Said once: the folders are made again at every start of the engine.
        static std::string logged[2];
        // One slot for each of the two variables, so they do not push out each other's last logged
        // value. A value that changes is logged again.
        std::string& said = logged[std::string(name) == "XDG_CONFIG_HOME" ? 1 : 0];
        if (said != value) {
            said = value;
            AppendEngineLog(std::string(name) + " (" + value +
                            ") lies outside the home folder: desktop files go to " + home +
                            fallback);
        }
    }
    return home + fallback;
}

// The folders of a colon-separated list, or the fallback's when it is unset.
std::vector<std::string> FolderList(const char* name, const char* fallback) {
    const char* value = getenv(name);
    const std::string list = value && value[0] ? value : fallback;
    std::vector<std::string> folders;
    size_t pos = 0;
    // The last folder has no colon after it, so its end is the size of the list and pos then steps
    // past it. "/a:/b" has size 5: pos goes 0, 3, 6 and the loop ends. Empty and relative parts
    // are skipped.
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        const std::string folder = list.substr(pos, end - pos);
        if (!folder.empty() && folder[0] == '/') folders.push_back(StripTrailingSlash(folder));
        pos = end + 1;
    }
    return folders;
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// A single pass over the input, so the ampersands it writes are not escaped again. The apostrophe
// is left as it is, which is valid in element text.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A menu text without its mnemonic marks ("&&" stays one "&"), on one line.
std::string PlainMenuText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            // Of a double mark the second character is written and stepped over, so it does not
            // count as a mark itself. "&Make && seed" becomes "Make & seed", and a single mark at
            // the end of the text is dropped.
            if (i + 1 < text.size() && text[i + 1] == '&') out += text[++i];
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return text;
}

// Blanks and a carriage return around the brackets are ignored, so lists with Windows line ends
// work too. name may be null when only the answer is wanted, and it is not touched when the line
// is no header.
bool IsSectionHeader(const std::string& line, std::string* name) {
    size_t b = 0, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r')) --e;
    // The length is tested first: on a blank line e equals b, and there may be no character before
    // e to look at.
    if (e - b < 2 || line[b] != '[' || line[e - 1] != ']') return false;
    if (name) *name = line.substr(b + 1, e - b - 2);
    return true;
}

// The key of a "key=value" line, blanks around it dropped; empty for other lines.
std::string LineKey(const std::string& line, std::string* value) {
    // The first equals sign divides the line, so "a = b=c" has the key "a" and the value "b=c". A
    // hash marks a comment only as the very first character.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#') return {};
    size_t b = 0, e = eq;
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    // Blanks before the value are dropped, but at its end only carriage returns are; blanks there
    // belong to the value.
    if (value) {
        size_t v = eq + 1, ve = line.size();
        while (v < ve && (line[v] == ' ' || line[v] == '\t')) ++v;
        while (ve > v && (line[ve - 1] == '\r')) --ve;
        *value = line.substr(v, ve - v);
    }
    return line.substr(b, e - b);
}

// Offsets into the text rather than copies, so SetKeyFileValue can cut and join the text at these
// places. A carriage return still counts as part of the line.
struct Line {
    size_t begin;
    size_t end;  // before the line end
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without a line end stops at the size of the text. There end + 1 lies past
        // the text, which is why SetKeyFileValue limits it with min. A final line end adds no
        // empty line after it.
        if (nl == std::string::npos) nl = text.size();
        lines.push_back({pos, nl});
        pos = nl + 1;
    }
    return lines;
}

}  // namespace

DesktopFolders DesktopFolders::FromEnvironment() {
    DesktopFolders folders;
    const char* home = getenv("HOME");
    // Without an absolute HOME both folders stay empty, and WriteEntry then refuses everything.
    // The program path is set either way.
    if (home && home[0] == '/') {
        const std::string h = StripTrailingSlash(home);
        folders.data = EnvironmentFolder("XDG_DATA_HOME", h, "/.local/share");
        folders.config = EnvironmentFolder("XDG_CONFIG_HOME", h, "/.config");
    }
    folders.program = GetModulePath();
    return folders;
}

bool QuoteDesktopExecArgument(const std::string& argument, std::string& out) {
    // An empty argument needs the quotes, or it would vanish from the command line.
    bool needsQuotes = argument.empty();
    std::string quoted;
    for (unsigned char c : argument) {
        // Control characters are refused and out keeps its old value. The characters are read as
        // unsigned, so UTF-8 bytes from 0x80 on are not taken for values below 0x20.
        if (c < 0x20 || c == 0x7f) return false;
        switch (c) {
            // Reserved characters: the argument must be quoted.
            case ' ':
            case '\'':
            case '>':
            case '<':
            case '~':
            case '|':
            case '&':
            case ';':
            case '*':
            case '?':
            case '#':
            case '(':
            case ')':
                needsQuotes = true;
                quoted += char(c);
                break;
            // Escaped inside quotes with a backslash, and that backslash is
            // doubled again by the string escapes of the key file.
            case '"':
            case '`':
            case '$':
                needsQuotes = true;
                quoted += "\\\\";
                quoted += char(c);
                break;
            case '\\':
                needsQuotes = true;
                // One backslash becomes four: the key file's string rules halve them to two, and
                // the rules for quoted arguments halve those to one. A dollar sign gets two in
                // front, of which the first step leaves one.
                quoted += "\\\\\\\\";
                break;
            case '%':
                // A single percent sign would begin a field code such as %f. Doubling works
                // without quotes, so needsQuotes stays as it is.
                quoted += "%%";
                break;
            default:
                quoted += char(c);
        }
    }
    out = needsQuotes ? "\"" + quoted + "\"" : quoted;
    return true;
}

// Returns the first match, and leaves value alone when there is none. The key must not be empty,
// because LineKey returns an empty key for lines that have none.
bool FindKeyFileValue(const std::string& text, const std::string& section, const std::string& key,
                      std::string& value) {
    bool inSection = false;
    for (const Line& l : SplitLines(text)) {
        const std::string line = text.substr(l.begin, l.end - l.begin);
        std::string name;
        if (IsSectionHeader(line, &name)) {
            inSection = name == section;
            continue;
        }
        std::string v;
        if (inSection && LineKey(line, &v) == key) {
            value = v;
            return true;
        }
    }
    return false;
}

// Has three outcomes: the key's line is replaced, a line is added at the end of the section, or a
// new section is added at the end of the text. Other lines keep their bytes, so setting a value
// that is already written in this form returns the same text, which the callers use to skip the
// write. Key and value must each be a single line.
std::string SetKeyFileValue(const std::string& text, const std::string& section,
                            const std::string& key, const std::string& value) {
    const std::string newLine = key + "=" + value;
    bool inSection = false;
    bool sectionSeen = false;
    size_t sectionEnd = std::string::npos;  // after the section's last non-blank line
    for (const Line& l : SplitLines(text)) {
        const std::string line = text.substr(l.begin, l.end - l.begin);
        std::string name;
        if (IsSectionHeader(line, &name)) {
            if (inSection) break;
            inSection = name == section;
            if (inSection) {
                sectionSeen = true;
                // A section with nothing under it takes the new line right after its header.
                sectionEnd = std::min(l.end + 1, text.size());
            }
            continue;
        }
        if (!inSection) continue;
        if (LineKey(line, nullptr) == key) {
            size_t end = l.end;
            // The carriage return stays outside the replaced part, so a line keeps the line end it
            // had.
            if (end > l.begin && text[end - 1] == '\r') --end;
            return text.substr(0, l.begin) + newLine + text.substr(end);
        }
        // Blank lines do not move the insertion point, so the gap before the next section stays
        // below the new line. In "[A]", "x=1", a blank line, "[B]" the point stays at offset 8,
        // right after "x=1", and "y=2" goes in there.
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            sectionEnd = std::min(l.end + 1, text.size());
        }
    }
    if (sectionSeen) {
        std::string head = text.substr(0, sectionEnd);
        // The section may end with the text and lack a line end; without one the new line would be
        // joined to the last value.
        if (!head.empty() && head.back() != '\n') head += '\n';
        return head + newLine + "\n" + text.substr(sectionEnd);
    }
    // The new section is set off by a blank line, except in an empty text, where it comes first.
    std::string out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    return out + "[" + section + "]\n" + newLine + "\n";
}

std::string CDesktopIntegration::DesktopFilePath() const {
    return m_folders.data + "/applications/" + kDesktopFileName;
}
std::string CDesktopIntegration::MimeAppsPath() const {
    return m_folders.config + "/mimeapps.list";
}
std::string CDesktopIntegration::MimeAppsTarget() const {
    // A list kept elsewhere through a link (a dotfiles folder) is written
    // where it lies, so the link survives; but only inside the home folder.
    const std::string path = MimeAppsPath();
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A list that does not exist yet
    // also returns its plain path and is created there.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // realpath allocates the result, hence the free. It returns null for a link that leads
    // nowhere, and the target is then empty, which tells the callers not to write.
    char* real = realpath(path.c_str(), nullptr);
    std::string target = real ? real : "";
    free(real);
    const char* home = getenv("HOME");
    if (target.empty() || !home || !IsPathInside(target, home)) return {};
    return target;
}

std::string CDesktopIntegration::MimePackagePath() const {
    return m_folders.data + "/mime/packages/halvern.xml";
}
std::string CDesktopIntegration::DolphinMenuPath() const {
    return m_folders.data + "/kio/servicemenus/halvern-make-torrent.desktop";
}
std::string CDesktopIntegration::NemoActionPath() const {
    return m_folders.data + "/nemo/actions/halvern-make-torrent.nemo_action";
}
std::string CDesktopIntegration::AutostartPath() const {
    return m_folders.config + "/autostart/" + kDesktopFileName;
}

std::string CDesktopIntegration::IconThemeFolder() const {
    return m_folders.data + "/icons/hicolor";
}

// One path for each PNG in the order of AppIconPngs, then the SVG last. InstallIcons pairs paths
// and images by index and takes back() for the SVG, so the order must stay. An image of size 48
// goes to 48x48/apps.
std::vector<std::string> CDesktopIntegration::IconPaths() const {
    std::vector<std::string> paths;
    for (const AppIconImage& image : AppIconPngs()) {
        const std::string size = std::to_string(image.size);
        paths.push_back(IconThemeFolder() + "/" + size + "x" + size + "/apps/" + kAppIconName +
                        ".png");
    }
    paths.push_back(IconThemeFolder() + "/scalable/apps/" + kAppIconName + ".svg");
    return paths;
}

void CDesktopIntegration::InstallIcons() {
    if (m_folders.data.empty()) return;
    const std::vector<std::string> paths = IconPaths();
    const std::vector<AppIconImage>& images = AppIconPngs();
    for (size_t i = 0; i < images.size(); ++i)
        WriteEntry(paths[i], std::string(images[i].png), false);
    WriteEntry(paths.back(), std::string(AppIconSvg()), false);
}

void CDesktopIntegration::RemoveIcons() {
    // With no data folder the paths would begin at the root of the file system, so nothing is
    // deleted.
    if (m_folders.data.empty()) return;
    for (const std::string& path : IconPaths()) DeleteFileSafe(path);
}

// True means that the file now has the content, also when it had it before; callers therefore
// refresh their database in both cases. The executable mark is set again even on an unchanged
// file.
bool CDesktopIntegration::WriteEntry(const std::string& path, const std::string& content,
                                     bool executable) {
    // An empty path is how MimeAppsTarget says no. With empty folders the callers' paths would
    // start at the root, as in /applications, so these are refused too.
    if (path.empty() || m_folders.data.empty() || m_folders.config.empty()) return false;
    if (!InsideHome(path)) {
        AppendEngineLog("Not registered: " + path + " lies outside the home folder");
        return false;
    }
    // Comes after the home check, so a refused path leaves no new folders behind.
    CreateDirectoryTree(GetDirectoryPart(path));
    std::string old;
    // An unchanged file is left alone, so its time stamp does not make the
    // desktop reread it.
    if (!(ReadFileToString(path, old, kMaxXdgFileBytes) && old == content) &&
        !platform::WriteFileAtomic(path, content)) {
        AppendEngineLog("Cannot write " + path);
        return false;
    }
    // Dolphin runs a user's service menu only when it is marked executable.
    if (executable) chmod(path.c_str(), 0755);
    return true;
}

// The arguments are added as they are, so they must bring their leading blank and may hold field
// codes: " %F" after /opt/halvern gives Exec="/opt/halvern" %F. The result is empty when the path
// holds a control character, and callers then write no entry.
std::string CDesktopIntegration::ExecLine(const std::string& arguments) const {
    std::string program;
    if (!QuoteDesktopExecArgument(m_folders.program, program)) return {};
    // Always quoted, so a path that needs no quotes reads the same as one that does.
    if (program.empty() || program[0] != '"') program = "\"" + program + "\"";
    return "Exec=" + program + arguments + "\n";
}

// The result of the start is dropped on purpose, since a missing tool is no failure. The caller
// does not wait for the tool to end.
void CDesktopIntegration::UpdateDatabase(const char* tool, const std::string& folder) {
    // A desktop without the tool reads the files itself.
    SpawnProgram({tool, folder}, m_loop);
}

std::string CDesktopIntegration::CurrentTorrentHandler() const {
    // The lists in the order the desktop reads them: the user's, the
    // system's, then the deprecated ones beside the applications; in each
    // folder the current desktop's own list before the common one.
    std::vector<std::string> folders{m_folders.config};
    for (const std::string& f : FolderList("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(f);
    folders.push_back(m_folders.data + "/applications");
    for (const std::string& f : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(f + "/applications");
    std::vector<std::string> desktops;
    if (const char* current = getenv("XDG_CURRENT_DESKTOP")) {
        std::string list = current;
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t end = list.find(':', pos);
            if (end == std::string::npos) end = list.size();
            // The lists carry the desktop's name in lower case: KDE reads kde-mimeapps.list. The
            // variable may name several desktops, and their order is kept.
            if (end > pos) desktops.push_back(LowerAscii(list.substr(pos, end - pos)));
            pos = end + 1;
        }
    }
    for (const std::string& folder : folders) {
        if (folder.empty() || folder[0] != '/') continue;
        std::vector<std::string> names;
        for (const std::string& d : desktops) names.push_back(d + "-mimeapps.list");
        names.push_back("mimeapps.list");
        for (const std::string& name : names) {
            std::string text, value;
            // A list that cannot be used is passed over like one without the entry, and the search
            // goes on with the next.
            if (!ReadXdgFile(folder + "/" + name, text) ||
                !FindKeyFileValue(text, kDefaultSection, kTorrentMimeType, value))
                continue;
            // The value is a list with the preferred program first: "a.desktop;b.desktop;" gives
            // "a.desktop". An empty first element does not end the search.
            const std::string first = value.substr(0, value.find(';'));
            if (!first.empty()) return first;
        }
    }
    return {};
}

// False says only that another program is the default and was left so. Failures are logged and
// return true. The desktop entry, the icons and the MIME type are written whatever the handler
// argument says; it decides only about the line in mimeapps.list.
bool CDesktopIntegration::RegisterTorrentFileType(const std::string& unfinishedDescription,
                                                  DefaultHandler handler) {
    const std::string exec = ExecLine(" %F");
    if (exec.empty()) {
        AppendEngineLog("The program path cannot stand in a desktop entry: " + m_folders.program);
        return true;
    }
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Halvern\n"
        "GenericName=BitTorrent Client\n"
        "Comment=Download and share files over BitTorrent\n" +
        exec +
        "Icon=halvern\n"
        "Terminal=false\n"
        "Categories=Network;FileTransfer;P2P;\n"
        "MimeType=application/x-bittorrent;\n";
    // The database is built from the files in the folder, so the tool runs after the write and not
    // when the write failed.
    if (WriteEntry(DesktopFilePath(), entry, false)) {
        UpdateDatabase("update-desktop-database", m_folders.data + "/applications");
    }
    InstallIcons();

    // Only the program's own type: .torrent files are the desktop's
    // application/x-bittorrent already, with its own name for them.
    const std::string package =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"" +
        std::string(kUnfinishedMimeType) +
        "\">\n"
        "    <comment>" +
        XmlEscape(OneLine(unfinishedDescription)) +
        "</comment>\n"
        "    <glob pattern=\"*.vn!\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    if (WriteEntry(MimePackagePath(), package, false)) {
        UpdateDatabase("update-mime-database", m_folders.data + "/mime");
    }

    // The user's choice of another handler is taken over only when asked.
    const std::string current = CurrentTorrentHandler();
    // No default at all counts as free, and so does the program's own entry.
    const bool another = !current.empty() && current != kDesktopFileName;
    // kLeave stops here in every case, kIfFree only when another program is the default. The
    // remaining choice goes on and takes the default over.
    if (handler == DefaultHandler::kLeave || (another && handler == DefaultHandler::kIfFree))
        return !another;
    std::string list;
    // A list that is there but cannot be read must not go on as empty text, or the write below
    // would replace it with a list of one entry.
    if (!ReadXdgFile(MimeAppsPath(), list)) {
        AppendEngineLog("Not registered: " + MimeAppsPath() + " cannot be read");
        return true;
    }
    const std::string ours = std::string(kDesktopFileName) + ";";
    std::string previous;
    // The handler we replace is kept once, to be put back when the row is unticked.
    if (FindKeyFileValue(list, kDefaultSection, kTorrentMimeType, previous) && !previous.empty() &&
        previous != ours && GetProfileText(kIntegrationSection, kOldDefaultEntry, "").empty()) {
        // Stored as the whole value with its semicolons, so that restoring can write back the same
        // line.
        WriteProfileText(kIntegrationSection, kOldDefaultEntry, previous);
    }
    const std::string updated = SetKeyFileValue(list, kDefaultSection, kTorrentMimeType, ours);
    if (updated == list) return true;
    const std::string target = MimeAppsTarget();
    if (target.empty()) {
        AppendEngineLog("Not registered: " + MimeAppsPath() + " leads outside the home folder");
        return true;
    }
    WriteEntry(target, updated, false);
    return true;
}

// The icons go even when no earlier handler was stored. The desktop entry and the MIME package
// stay in place.
void CDesktopIntegration::RestoreTorrentFileType() {
    RemoveIcons();
    const std::string previous = GetProfileText(kIntegrationSection, kOldDefaultEntry, "");
    if (previous.empty()) return;
    std::string list;
    if (!ReadXdgFile(MimeAppsPath(), list)) {
        AppendEngineLog("Not restored: " + MimeAppsPath() + " cannot be read");
        return;
    }
    const std::string updated = SetKeyFileValue(list, kDefaultSection, kTorrentMimeType, previous);
    // The stored handler is cleared only once the list holds it again. After a failed write it
    // stays in the profile, so a later call can still put it back.
    if (updated == list || WriteEntry(MimeAppsTarget(), updated, false)) {
        WriteProfileText(kIntegrationSection, kOldDefaultEntry, "");
    }
}

// Adds the entry for making a torrent to the menus of Dolphin and Nemo. Both start the program
// with -m and the one selected path. When the program path cannot stand in an Exec line, neither
// file is written.
void CDesktopIntegration::RegisterExplorerMakeVerbs(const std::string& fileText,
                                                    const std::string& folderText) {
    const std::string exec = ExecLine(" -m %f");
    if (exec.empty()) return;
    const std::string fileName = PlainMenuText(fileText);
    const std::string folderName = PlainMenuText(folderText);
    // One action serves files and folders alike through its MimeType line, so it has a single name
    // and takes the text for files. exec ends with its own line end and closes the file.
    WriteEntry(DolphinMenuPath(),
               "[Desktop Entry]\n"
               "Type=Service\n"
               "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
               "MimeType=all/allfiles;inode/directory;\n"
               "Actions=makeTorrent;\n"
               "\n"
               "[Desktop Action makeTorrent]\n"
               "Name=" +
                   fileName + "\nIcon=halvern\n" + exec,
               true);
    // Nemo splits its Exec as a shell would, and its %F is the selected path
    // (its %f would be the display name).
    char* nemoProgram = g_shell_quote(m_folders.program.c_str());
    // The program is quoted for a shell here and not by ExecLine, so a path with a blank stays one
    // word. The text for folders is used only when the one for files is empty.
    WriteEntry(NemoActionPath(),
               "[Nemo Action]\n"
               "Name=" +
                   (fileName.empty() ? folderName : fileName) +
                   "\n"
                   "Exec=" +
                   std::string(nemoProgram) +
                   " -m %F\n"
                   "Icon-Name=halvern\n"
                   "Selection=s\n"
                   "Extensions=any;\n",
               false);
    // g_shell_quote returns memory of GLib's, which g_free must release. The text was copied into
    // the content above, so nothing uses it any more.
    g_free(nemoProgram);
}

// Finds the files by the same path methods that wrote them. Changing a name there would leave the
// files of earlier runs behind.
void CDesktopIntegration::UnregisterExplorerMakeVerbs() {
    DeleteFileSafe(DolphinMenuPath());
    DeleteFileSafe(NemoActionPath());
}

void CDesktopIntegration::RegisterRunAtStartup() {
    // No arguments, so the program starts at login as it does from a plain command line.
    const std::string exec = ExecLine("");
    if (exec.empty()) return;
    WriteEntry(AutostartPath(),
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Halvern\n" +
                   exec +
                   "Icon=halvern\n"
                   "Terminal=false\n"
                   "X-GNOME-Autostart-enabled=true\n",
               false);
}

void CDesktopIntegration::UnregisterRunAtStartup() {
    DeleteFileSafe(AutostartPath());
}
