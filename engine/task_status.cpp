// The task status file: what a task needs once it is opened, started or shown
// in detail (byte totals, own limits, trackers, texts, resume data, saved
// peers). It is named by the info hash, so two tasks never share one and it
// never lands on a torrent copy; files under the name beside the copy and in
// the old "Status" folder are still read. Saves are atomic and keep the
// previous file as ".bak", which stands in when the file is damaged.
#include <cerrno>
#include <cstring>

#include "core/encoding.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/task.h"
#include "engine/task_host.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace {

// Causes of the task's fault lines.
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

std::vector<std::string> SavedPeerUrls(const CXmlDocument& document) {
    std::vector<std::string> urls;
    XmlNodeList peers;
    if (!document.SelectNodes("//Varnowen[0]/PeerList[0]/Peer", peers)) return urls;
    for (XmlNode peer : peers) {
        std::string url;
        if (XmlGetText(peer, url) && !url.empty()) urls.push_back(url);
    }
    return urls;
}

}  // namespace

// --- paths -------------------------------------------------------------------

std::string CTask::GetStatusPath() const {
    if (m_record.InfoHash.empty()) return {};
    return JoinPath(TorrentDirectory(), HexEncode(m_record.InfoHash) + ".xml");
}

std::string CTask::GetCopyStatusPath() const {
    const std::string name = GetFileNamePart(m_record.TorrentFile);
    if (name.find(kTorrentSuffix) == std::string::npos) return {};
    const std::string path = JoinPath(TorrentDirectory(), ReplaceAll(name, kTorrentSuffix, ".xml"));
    // Never a name that is some torrent file itself or our own status file.
    if (path == GetTorrentFilePath() || path == GetStatusPath()) return {};
    return path;
}

std::string CTask::GetLegacyStatusPath() const {
    if (m_record.InfoHash.empty()) return {};
    return JoinPath(GetProgramDirectory(), std::string(platform::kStatusFolderName) + "/" +
                                               HexEncode(m_record.InfoHash) + ".xml");
}

std::string CTask::GetChatLogPath() const {
    std::string name = GetFileNamePart(m_record.TorrentFile);
    if (name.empty()) return {};
    // A name without ".torrent" gets the suffix added, so the log never takes
    // the place of the torrent itself.
    name = name.find(kTorrentSuffix) == std::string::npos
               ? name + "_chat.xml"
               : ReplaceAll(name, kTorrentSuffix, "_chat.xml");
    return JoinPath(GetProgramDirectory(), std::string(platform::kTorrentsFolderName) + "/" + name);
}

// --- reading -------------------------------------------------------------------

bool CTask::LoadStatusDocument(CXmlDocument& document) const {
    const std::string ownHex = HexEncode(m_record.InfoHash);
    for (const std::string& path : {GetStatusPath(), GetCopyStatusPath(), GetLegacyStatusPath()}) {
        if (path.empty()) continue;
        // Every read would see the damage again: it is told once.
        const XmlFileLoad loaded =
            document.LoadOrBackup(path, m_statusDamageLogged ? "" : "Status file");
        if (loaded == XmlFileLoad::FromBackup || loaded == XmlFileLoad::Unreadable) {
            m_statusDamageLogged = true;
        }
        if (loaded != XmlFileLoad::Loaded && loaded != XmlFileLoad::FromBackup) continue;
        XmlNode info;
        std::string hex;
        // A file that names another task is not ours, whatever its name.
        if (Child(document, "TorrentInfo", info) && XmlGetAttribute(info, "InfoHashHex", hex) &&
            !m_record.InfoHash.empty() && ToLowerAscii(hex) != ownHex) {
            continue;
        }
        return true;
    }
    return false;
}

bool CTask::ReadStatus() {
    CTorrentSource torrent(GetTorrentSourcePath());
    return ReadStatus(torrent);
}

bool CTask::ReadStatus(CTorrentSource& torrent) {
    CXmlDocument document;
    if (!LoadStatusDocument(document)) return false;
    if (!m_record.ChatChannel &&
        !m_storage->LoadResumeData(document, m_record.SaveLocation, torrent.GetMetainfo())) {
        return false;
    }

    XmlNode node;
    if (Child(document, "TrackerList", node)) {
        std::string previous;
        for (XmlNode tracker = node.first_child(); tracker; tracker = tracker.next_sibling()) {
            if (tracker.type() != pugi::node_element) continue;
            std::string url;
            XmlGetText(tracker, url);
            bool backup = false;
            XmlGetAttributeBool(tracker, "Backup", backup);
            m_trackers->AddUrl(url, backup ? previous : std::string(), false, false);
            previous = url;
        }
    }
    ReadStatusTexts(document, m_record);

    if (!m_record.ChatChannel && Child(document, "TorrentInfo", node)) {
        ReadStatusInfo(node, m_record);
        // Pieces verified after the file was written were downloaded too;
        // without them the total falls back to the last save's.
        m_record.DownloadBytes += m_storage->GetReplayedBytes();
        bool hashPending = m_start.Has(StartFlag::kHashPending);
        XmlGetAttributeBool(node, "HashPending", hashPending);
        m_start.SetHashPending(hashPending);
    }
    m_priority = RulePriority(GetProgress() == 1000);
    m_lastStatusSave = platform::MonotonicSeconds();
    return true;
}

void CTask::LoadStatusOnce() {
    CTorrentSource torrent(GetTorrentSourcePath());
    LoadStatusOnce(torrent);
}

void CTask::LoadStatusOnce(CTorrentSource& torrent) {
    if (!m_start.NeedsStatusRead()) return;
    const bool loaded = ReadStatus(torrent);
    m_start.OnStatusRead(loaded, GetProgress() == 1000);
    // Read lazily (a view asked first): the task's row still shows what the
    // download list said until it is drawn again.
    if (loaded && g_taskHost) g_taskHost->MarkChanged(this);
}

bool CTask::LoadSavedPeers() {
    CXmlDocument document;
    if (!LoadStatusDocument(document)) return false;
    if (m_peers) m_peers->LoadPeerList(document);
    return true;
}

// --- writing -------------------------------------------------------------------

bool CTask::WriteStatus(const std::vector<std::string>* peerUrls) {
    const std::string path = GetStatusPath();
    if (path.empty() || path == GetTorrentFilePath()) return false;
    CXmlDocument document;
    XmlNode root;
    if (!document.LoadXml(kStatusSkeleton) || !document.SelectSingleNode("//Varnowen[0]", root)) {
        return false;
    }
    XmlNode node;
    if (!m_record.ChatChannel) {
        document.AppendTextElement(node, root, "TorrentInfo", "");
        // The totals so far: the stored ones and this session's.
        TaskRecord saved = m_record;
        saved.UploadBytes = GetUploadedTotal();
        saved.DownloadBytes = GetDownloadedTotal();
        saved.DownloadErrorBytes = GetDownloadErrorBytes();
        saved.DataUpload = GetDataUpload();
        saved.DataDownload = GetDataDownload();
        WriteStatusInfo(node, saved);
        if (m_start.Has(StartFlag::kHashPending)) XmlSetAttributeBool(node, "HashPending", true);
        m_storage->SaveResumeData(document, root);
    }
    if (m_trackers) {
        XmlNode list;
        document.AppendTextElement(list, root, "TrackerList", "");
        for (const auto& tier : m_trackers->GetTiers()) {
            if (tier->addedByRules) continue;
            for (size_t i = 0; i < tier->urls.size(); ++i) {
                XmlNode tracker;
                document.AppendTextElement(tracker, list, "Tracker", tier->urls[i].url);
                if (i > 0) XmlSetAttributeBool(tracker, "Backup", true);
            }
        }
    }
    WriteStatusTexts(document, root, m_record);
    if (m_peers) {
        document.AppendTextElement(node, root, "PeerList", "");
        m_peers->SavePeerList(document, node);
    } else if (peerUrls && !peerUrls->empty()) {
        document.AppendTextElement(node, root, "PeerList", "");
        AppendPeerUrls(document, node, *peerUrls);
    }

    CreateDirectoryTree(GetDirectoryPart(path));
    if (!m_storage->WriteStatusFile(document, path)) {
        // Nothing else tells that the progress is no longer kept.
        const std::string why = std::strerror(errno);
        m_faults.Begin(kStatusWriteFault, "Task " + GetShowName() +
                                              ": cannot write its status file " + path + " (" +
                                              why + "); its progress is not saved.");
        return false;
    }
    m_faults.End(kStatusWriteFault,
                 "Task " + GetShowName() + ": its status file " + path + " is written again.");
    m_statusDamageLogged = false;
    DeleteOldStatusFiles();
    if (m_storage->IsGrouped()) RefreshTorrentCopy();
    m_utf8Names = true;
    m_lastStatusSave = platform::MonotonicSeconds();
    return true;
}

void CTask::DeleteOldStatusFiles() const {
    // Only a status file of this task, and its backup.
    const std::string ownHex = HexEncode(m_record.InfoHash);
    for (const std::string& path : {GetCopyStatusPath(), GetLegacyStatusPath()}) {
        DeleteWithBackup(path, &ownHex);
    }
}

void CTask::DeleteStatusFiles() const {
    // Named by the info hash: this task's whatever they hold. Every name is
    // a file name joined to the torrent or Status folder, never a path taken
    // from the torrent file, so nothing outside them goes.
    for (const std::string& path : {GetStatusPath(), GetLegacyStatusPath()}) {
        if (path != GetTorrentFilePath()) DeleteWithBackup(path);
    }
    // A record of verified pieces would be replayed into a new task of the
    // same torrent; the journal of its moves would stay behind.
    for (const char* beside : {".verified", ".journal"}) {
        const std::string path = GetStatusPath() + beside;
        if (!GetStatusPath().empty() && FileExists(path)) DeleteFileSafe(path);
    }
    const std::string ownHex = HexEncode(m_record.InfoHash);
    DeleteWithBackup(GetCopyStatusPath(), &ownHex);
}

bool CTask::RefreshTorrentCopy() {
    // Only our own copy in the profile folder, never the user's file; every
    // key of the copy is kept and the full piece hashes are added.
    const std::string copy = GetTorrentFilePath();
    if (!m_record.TorrentRelativePath || !IsPathBelow(copy, GetProgramDirectory())) return false;
    return SaveTorrentAs(copy, true);
}

bool CTask::SaveStatus() {
    m_start.OnStatusWritten();
    if (m_peers) return WriteStatus(nullptr);
    // Stopped: the saved peers of the old file carry over into the new one.
    CXmlDocument old;
    std::vector<std::string> urls;
    if (LoadStatusDocument(old)) urls = SavedPeerUrls(old);
    return WriteStatus(&urls);
}
