// Reading a task's .torrent and applying it; writing the task's metainfo back
// out; merging a duplicate.
#include "core/bencode_map.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/task.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;

std::string DefaultDownloadPath() {
    return SettingString<Setting::DefaultDownloadPath>();
}

// Reads the torrent at path within the size limit; the task's error code on
// failure.
bool ReadTorrentBytes(const std::string& path, std::string& bytes, MetainfoError& error) {
    if (int64_t(GetFileSize64(path)) >= CTask::kMaxTorrentFileSize) {
        error = MetainfoError::kTooLarge;
        return false;
    }
    if (!ReadFileToString(path, bytes) || int64_t(bytes.size()) >= CTask::kMaxTorrentFileSize) {
        error = bytes.size() >= size_t(CTask::kMaxTorrentFileSize) ? MetainfoError::kTooLarge
                                                                   : MetainfoError::kUnreadable;
        return false;
    }
    return true;
}

}  // namespace

bool CTask::LoadMetainfo(bool storageOnly) {
    if (m_torrentFile.empty()) return ApplyMetainfo({}, storageOnly);
    std::string bytes;
    if (!ReadTorrentBytes(GetTorrentFilePath(), bytes, m_errorCode)) return false;
    return ApplyMetainfo(bytes, storageOnly);
}

bool CTask::ReadTextsFromMetainfo(const CBencodeMap& metainfo, uint32_t codePage) {
    std::string text;
    if (metainfo.GetText("comment", text, codePage)) Comment = LfToCrLf(text);
    text.clear();
    if (metainfo.GetText("info-publisher", text, codePage) ||
        metainfo.GetText("publisher", text, codePage)) {
        Publisher = text;
    }
    text.clear();
    if (metainfo.GetText("info-publisher-url", text, codePage) ||
        metainfo.GetText("publisher-url", text, codePage)) {
        PublisherUrl = text == "http://" ? std::string() : text;
    }
    return true;
}

bool CTask::ApplyMetainfo(const std::string& bytes, bool storageOnly) {
    CBencodeMap metainfo;
    if (!metainfo.Parse(bytes, BencodeMode::kStrict)) {
        m_errorCode = MetainfoError::kDecodeFailed;
        return false;
    }
    std::string hash;
    if (!metainfo.GetString(CBencodeMap::kInfoHashKey, hash)) {
        m_errorCode = MetainfoError::kNoInfoHash;
        return false;
    }
    // The task is known by its hash: a copy replaced by another torrent must
    // not turn it into a different task.
    if (!m_infoHash.empty() && hash != m_infoHash) {
        m_errorCode = MetainfoError::kBadContents;
        return false;
    }
    m_infoHash = hash;
    if (storageOnly) return m_storage->InitFromMetainfo(metainfo, false);

    m_trackers->LoadAnnounceList(metainfo, true);
    ReadTextsFromMetainfo(metainfo, 0);
    std::string ignored;
    if (!metainfo.GetString("info-name.utf-8", ignored)) Utf8Names = false;
    if (metainfo.GetString("room only", ignored)) ChatChannel = true;

    std::string name;
    if (!ChatChannel) {
        if (!m_storage->InitFromMetainfo(metainfo, true)) return false;
        name = GetTorrentName();
    } else {
        metainfo.GetText("info-name", name, 0);
    }
    // The name from the metainfo is one component, never a path.
    name = SanitizePathComponent(name);
    if (m_saveLocation.empty() && !ChatChannel) {
        m_saveLocation = JoinPath(DefaultDownloadPath(), name);
    }
    if (m_showName.empty() && ChatChannel) m_showName = name;

    std::string encoding;
    if (!Utf8Names && metainfo.GetString("encoding", encoding) && encoding == "UTF8") {
        ReloadCommentAndPublisher(kUtf8CodePage);
        Utf8Names = true;
    }
    MetainfoApplied = true;
    return true;
}

bool CTask::ReloadCommentAndPublisher(uint32_t codePage) {
    std::string bytes;
    if (!ReadTorrentBytes(GetTorrentFilePath(), bytes, m_errorCode)) return false;
    CBencodeMap metainfo;
    if (!metainfo.Parse(bytes, BencodeMode::kStrict)) {
        m_errorCode = MetainfoError::kDecodeFailed;
        return false;
    }
    ReadTextsFromMetainfo(metainfo, codePage);
    const std::string oldDefault =
        JoinPath(DefaultDownloadPath(), SanitizePathComponent(GetTorrentName()));
    m_storage->ReloadNames(metainfo, codePage);
    // The location follows the new name only while it is the default one; a
    // location the user chose keeps the data where it is.
    if (m_saveLocation.empty() || m_saveLocation == oldDefault) {
        m_saveLocation = JoinPath(DefaultDownloadPath(), SanitizePathComponent(GetTorrentName()));
    }
    return true;
}

bool CTask::MergeDuplicate(CTask& other) {
    m_trackers->MergeFrom(*other.m_trackers);
    const std::string copy = GetTorrentFilePath();
    if (!copy.empty() && !FileExists(copy)) CopyFileNoReplace(other.GetTorrentFilePath(), copy);
    return true;
}

bool CTask::SaveTorrentAs(const std::string& path, bool keepOuterKeys) {
    std::string bytes;
    if (!ReadTorrentBytes(GetTorrentFilePath(), bytes, m_errorCode)) return false;
    CBencodeMap metainfo;
    if (!metainfo.Parse(bytes, BencodeMode::kStrict) || !metainfo.HasInfoHash()) {
        m_errorCode = MetainfoError::kDecodeFailed;
        return false;
    }
    std::map<std::string, std::string> dict;
    if (keepOuterKeys) {
        for (const auto& [key, span] : metainfo.TopLevelSpans()) {
            dict[key] = bytes.substr(span.first, span.second);
        }
    } else {
        m_trackers->WriteAnnounceList(dict);
        if (!Comment.empty()) {
            dict["comment"] = BencodeString(Comment);
            dict["comment.utf-8"] = BencodeString(Comment);
        }
        dict["creation date"] = BencodeInt(platform::Time());
        if (ChatChannel) dict["room only"] = BencodeString("by Halvern 1.1");
    }
    dict["info"] = bytes.substr(metainfo.GetInfoStart(), metainfo.GetInfoLength());
    if (m_storage->IsGrouped()) {
        const std::string hashes = m_storage->GetPieceHashes();
        std::string cached;
        if (m_state == kRunning && hashes.size() == size_t(m_storage->GetPieceCount()) * 20 &&
            !hashes.empty()) {
            dict["pieces_cache"] = BencodeString(hashes);
        } else if (metainfo.GetString("pieces_cache", cached)) {
            dict["pieces_cache"] = BencodeString(cached);
        }
    }
    return WriteStringToFile(path, BencodeDict(dict));
}
