#include "engine/task_status_file.h"

#include <cerrno>
#include <cstring>

#include "core/encoding.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace {

// Causes of the file's fault lines.
constexpr int kStatusWriteFault = 0;

constexpr char kStatusSkeleton[] =
    "<?xml version='1.0' ?>\n<Varnowen Author=\"Pelladyn\" Version=\"0.1\">\n</Varnowen>";
constexpr char kTorrentSuffix[] = ".torrent";

std::string TorrentDirectory() {
    return SettingString<Setting::VarnowenTorrentDirectory>();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool Child(const CXmlDocument& document, const char* path, XmlNode& node) {
    return document.SelectSingleNode(std::string("//Varnowen[0]/") + path, node);
}

// One Peer element per URL, the URL as its text.
void AppendPeerUrls(CXmlDocument& document, XmlNode node, const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        XmlNode peer;
        document.AppendTextElement(peer, node, "Peer", url);
    }
}

// The file names the task of this info hash (hex digits) in its TorrentInfo.
bool NamesTask(const CXmlDocument& document, const std::string& ownHex) {
    XmlNode info;
    std::string hex;
    return Child(document, "TorrentInfo", info) && XmlGetAttribute(info, "InfoHashHex", hex) &&
           ToLowerAscii(hex) == ownHex;
}

// Deletes a status file and its backup; with onlyFor (hex digits of an info
// hash), each only when it names that task.
void DeleteWithBackup(const std::string& path, const std::string* onlyFor = nullptr) {
    if (path.empty()) return;
    for (const std::string& file : {path, platform::BackupPathFor(path)}) {
        if (!FileExists(file)) continue;
        CXmlDocument document;
        if (!onlyFor || (document.Load(file) && NamesTask(document, *onlyFor))) {
            DeleteFileSafe(file);
        }
    }
}

}  // namespace

// --- names -------------------------------------------------------------------

std::string CTaskStatusFile::GetPath() const {
    const std::string& hash = m_owner.GetRecord().InfoHash;
    if (hash.empty()) return {};
    return JoinPath(TorrentDirectory(), HexEncode(hash) + ".xml");
}

std::string CTaskStatusFile::GetCopyPath() const {
    const std::string name = GetFileNamePart(m_owner.GetRecord().TorrentFile);
    if (name.find(kTorrentSuffix) == std::string::npos) return {};
    const std::string path = JoinPath(TorrentDirectory(), ReplaceAll(name, kTorrentSuffix, ".xml"));
    // Never a name that is some torrent file itself or our own status file.
    if (path == m_owner.GetTorrentFilePath() || path == GetPath()) return {};
    return path;
}

std::string CTaskStatusFile::GetLegacyPath() const {
    const std::string& hash = m_owner.GetRecord().InfoHash;
    if (hash.empty()) return {};
    return JoinPath(GetProgramDirectory(),
                    std::string(platform::kStatusFolderName) + "/" + HexEncode(hash) + ".xml");
}

std::string ChatLogPathFor(const std::string& torrentFile) {
    std::string name = GetFileNamePart(torrentFile);
    if (name.empty()) return {};
    // A name without ".torrent" gets the suffix added, so the log never takes
    // the place of the torrent itself.
    name = name.find(kTorrentSuffix) == std::string::npos
               ? name + "_chat.xml"
               : ReplaceAll(name, kTorrentSuffix, "_chat.xml");
    return JoinPath(GetProgramDirectory(), std::string(platform::kTorrentsFolderName) + "/" + name);
}

// --- reading -------------------------------------------------------------------

bool CTaskStatusFile::LoadDocument(CXmlDocument& document) {
    const std::string& hash = m_owner.GetRecord().InfoHash;
    const std::string ownHex = HexEncode(hash);
    for (const std::string& path : {GetPath(), GetCopyPath(), GetLegacyPath()}) {
        if (path.empty()) continue;
        // Every read would see the damage again: it is told once.
        const XmlFileLoad loaded = document.LoadOrBackup(path, m_damageLogged ? "" : "Status file");
        if (loaded == XmlFileLoad::FromBackup || loaded == XmlFileLoad::Unreadable) {
            m_damageLogged = true;
        }
        if (loaded != XmlFileLoad::Loaded && loaded != XmlFileLoad::FromBackup) continue;
        XmlNode info;
        std::string hex;
        // A file that names another task is not ours, whatever its name.
        if (Child(document, "TorrentInfo", info) && XmlGetAttribute(info, "InfoHashHex", hex) &&
            !hash.empty() && ToLowerAscii(hex) != ownHex) {
            continue;
        }
        return true;
    }
    return false;
}

bool CTaskStatusFile::Read(const CBencodeMap* metainfo, TaskRecord& record, bool& hashPending) {
    CXmlDocument document;
    if (!LoadDocument(document)) return false;
    if (!record.ChatChannel && !m_owner.LoadResumeData(document, metainfo)) return false;

    XmlNode node;
    if (Child(document, "TrackerList", node)) {
        std::string previous;
        for (XmlNode tracker = node.first_child(); tracker; tracker = tracker.next_sibling()) {
            if (tracker.type() != pugi::node_element) continue;
            std::string url;
            XmlGetText(tracker, url);
            bool backup = false;
            XmlGetAttributeBool(tracker, "Backup", backup);
            m_owner.AddTrackerUrl(url, backup ? previous : std::string());
            previous = url;
        }
    }
    ReadStatusTexts(document, record);

    if (!record.ChatChannel && Child(document, "TorrentInfo", node)) {
        ReadStatusInfo(node, record);
        // Pieces verified after the file was written were downloaded too;
        // without them the total falls back to the last save's.
        record.DownloadBytes += m_owner.GetReplayedBytes();
        XmlGetAttributeBool(node, "HashPending", hashPending);
    }
    m_lastSave = platform::MonotonicSeconds();
    return true;
}

std::vector<std::string> CTaskStatusFile::ReadSavedPeerUrls() {
    std::vector<std::string> urls;
    CXmlDocument document;
    XmlNodeList peers;
    if (!LoadDocument(document) || !document.SelectNodes("//Varnowen[0]/PeerList[0]/Peer", peers)) {
        return urls;
    }
    for (XmlNode peer : peers) {
        std::string url;
        if (XmlGetText(peer, url) && !url.empty()) urls.push_back(url);
    }
    return urls;
}

// --- writing -------------------------------------------------------------------

bool CTaskStatusFile::Write(const TaskRecord& saved, bool hashPending,
                            const std::vector<std::string>* peerUrls) {
    const std::string path = GetPath();
    if (path.empty() || path == m_owner.GetTorrentFilePath()) return false;
    CXmlDocument document;
    XmlNode root;
    if (!document.LoadXml(kStatusSkeleton) || !document.SelectSingleNode("//Varnowen[0]", root)) {
        return false;
    }
    XmlNode node;
    if (!saved.ChatChannel) {
        document.AppendTextElement(node, root, "TorrentInfo", "");
        WriteStatusInfo(node, saved);
        if (hashPending) XmlSetAttributeBool(node, "HashPending", true);
        m_owner.SaveResumeData(document, root);
    }
    XmlNode list;
    document.AppendTextElement(list, root, "TrackerList", "");
    for (const std::vector<std::string>& tier : m_owner.GetTrackerTiers()) {
        for (size_t i = 0; i < tier.size(); ++i) {
            XmlNode tracker;
            document.AppendTextElement(tracker, list, "Tracker", tier[i]);
            if (i > 0) XmlSetAttributeBool(tracker, "Backup", true);
        }
    }
    WriteStatusTexts(document, root, saved);
    if (m_owner.HasPeerManager()) {
        document.AppendTextElement(node, root, "PeerList", "");
        m_owner.SavePeerList(document, node);
    } else if (peerUrls && !peerUrls->empty()) {
        document.AppendTextElement(node, root, "PeerList", "");
        AppendPeerUrls(document, node, *peerUrls);
    }

    CreateDirectoryTree(GetDirectoryPart(path));
    const std::string& name = m_owner.GetRecord().ShowName;
    if (!m_owner.WriteStatusFile(document, path)) {
        // Nothing else tells that the progress is no longer kept.
        const std::string why = std::strerror(errno);
        m_faults.Begin(kStatusWriteFault, "Task " + name + ": cannot write its status file " +
                                              path + " (" + why + "); its progress is not saved.");
        return false;
    }
    m_faults.End(kStatusWriteFault,
                 "Task " + name + ": its status file " + path + " is written again.");
    m_damageLogged = false;
    DeleteOldFiles();
    m_lastSave = platform::MonotonicSeconds();
    return true;
}

void CTaskStatusFile::DeleteOldFiles() const {
    // Only a status file of this task, and its backup.
    const std::string ownHex = HexEncode(m_owner.GetRecord().InfoHash);
    for (const std::string& path : {GetCopyPath(), GetLegacyPath()}) {
        DeleteWithBackup(path, &ownHex);
    }
}

void CTaskStatusFile::DeleteAll() const {
    // Named by the info hash: this task's whatever they hold. Every name is
    // a file name joined to the torrent or Status folder, never a path taken
    // from the torrent file, so nothing outside them goes.
    const std::string torrent = m_owner.GetTorrentFilePath();
    for (const std::string& path : {GetPath(), GetLegacyPath()}) {
        if (path != torrent) DeleteWithBackup(path);
    }
    // A record of verified pieces would be replayed into a new task of the
    // same torrent; the journal of its moves would stay behind.
    const std::string path = GetPath();
    for (const char* beside : {".verified", ".journal"}) {
        if (!path.empty() && FileExists(path + beside)) DeleteFileSafe(path + beside);
    }
    const std::string ownHex = HexEncode(m_owner.GetRecord().InfoHash);
    DeleteWithBackup(GetCopyPath(), &ownHex);
}
