// Reading a task's .torrent and applying it; writing the task's metainfo back
// out; merging a duplicate.
#include "core/bencode_map.h"
#include "core/path_sanitizer.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/task.h"
#include "engine/torrent_source.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kUtf8CodePage = 65001;

std::string DefaultDownloadPath() {
    return SettingString<Setting::DefaultDownloadPath>();
}

}  // namespace

std::string CTask::GetTorrentSourcePath() const {
    // Without a recorded torrent file the path is empty, and GetTorrentFilePath is not asked.
    return m_record.TorrentFile.empty() ? std::string() : GetTorrentFilePath();
}

bool CTask::LoadMetainfo(bool storageOnly) {
    // Opens the source for this one load; the overload below lets a caller pass a source it
    // already has.
    CTorrentSource torrent(GetTorrentSourcePath());
    return LoadMetainfo(torrent, storageOnly);
}

bool CTask::LoadMetainfo(CTorrentSource& torrent, bool storageOnly) {
    const CBencodeMap* metainfo = torrent.GetMetainfo();
    if (!metainfo) {
        m_errorCode = torrent.GetError();
        return false;
    }
    return ApplyMetainfo(*metainfo, storageOnly);
}

bool CTask::ReadTextsFromMetainfo(const CBencodeMap& metainfo, uint32_t codePage) {
    std::string text;
    // A field is replaced only when its key is present, so a torrent without a comment keeps the
    // stored one.
    if (metainfo.GetText("comment", text, codePage)) m_record.Comment = LfToCrLf(text);
    text.clear();
    // The info-publisher key wins over the outer publisher key; the URL below follows the same
    // order.
    if (metainfo.GetText("info-publisher", text, codePage) ||
        metainfo.GetText("publisher", text, codePage)) {
        m_record.Publisher = text;
    }
    text.clear();
    if (metainfo.GetText("info-publisher-url", text, codePage) ||
        metainfo.GetText("publisher-url", text, codePage)) {
        m_record.PublisherUrl = text == "http://" ? std::string() : text;
    }
    return true;
}

bool CTask::ApplyMetainfo(const CBencodeMap& metainfo, bool storageOnly) {
    std::string hash;
    // The hash is checked before anything is stored, so a refused torrent leaves the record as it
    // was.
    if (!metainfo.GetString(CBencodeMap::kInfoHashKey, hash)) {
        m_errorCode = MetainfoError::kNoInfoHash;
        return false;
    }
    // The task is known by its hash: a copy replaced by another torrent must
    // not turn it into a different task.
    if (!m_record.InfoHash.empty() && hash != m_record.InfoHash) {
        m_errorCode = MetainfoError::kBadContents;
        return false;
    }
    m_record.InfoHash = hash;
    // With storageOnly just the hash and the storage are set up; trackers, texts, names and the
    // save location stay untouched.
    if (storageOnly) return m_storage->InitFromMetainfo(metainfo, false);

    m_trackers->LoadAnnounceList(metainfo, true);
    ReadTextsFromMetainfo(metainfo, 0);
    std::string ignored;
    if (!metainfo.GetString("info-name.utf-8", ignored)) m_utf8Names = false;
    if (metainfo.GetString("room only", ignored)) m_record.ChatChannel = true;

    std::string name;
    // A chat room sets up no storage, so its name comes straight from the metainfo.
    if (!m_record.ChatChannel) {
        if (!m_storage->InitFromMetainfo(metainfo, true)) return false;
        name = GetTorrentName();
    } else {
        metainfo.GetText("info-name", name, 0);
    }
    // The name from the metainfo is one component, never a path.
    name = SanitizePathComponent(name);
    // Only an empty location is filled in, so one kept from an earlier run or chosen by the user
    // survives.
    if (m_record.SaveLocation.empty() && !m_record.ChatChannel) {
        m_record.SaveLocation = JoinPath(DefaultDownloadPath(), name);
    }
    if (m_record.ShowName.empty() && m_record.ChatChannel) m_record.ShowName = name;

    std::string encoding;
    // A torrent without info-name.utf-8 that declares UTF8 has its texts and names read again as
    // UTF-8. This follows the filling of the save location, so a default location moves along to
    // the newly read name.
    if (!m_utf8Names && metainfo.GetString("encoding", encoding) && encoding == "UTF8") {
        ReloadCommentAndPublisher(metainfo, kUtf8CodePage);
        m_utf8Names = true;
    }
    StartState().OnMetainfoApplied();
    return true;
}

bool CTask::ReloadCommentAndPublisher(uint32_t codePage) {
    CTorrentSource torrent(GetTorrentFilePath());
    const CBencodeMap* metainfo = torrent.GetMetainfo();
    if (!metainfo) {
        m_errorCode = torrent.GetError();
        return false;
    }
    ReloadCommentAndPublisher(*metainfo, codePage);
    return true;
}

void CTask::ReloadCommentAndPublisher(const CBencodeMap& metainfo, uint32_t codePage) {
    ReadTextsFromMetainfo(metainfo, codePage);
    // Worked out before ReloadNames, after which GetTorrentName gives the new name and the old
    // default could no longer be recognised. With a default folder /dl, the location /dl/old
    // becomes /dl/new, while /data/old stays.
    const std::string oldDefault =
        JoinPath(DefaultDownloadPath(), SanitizePathComponent(GetTorrentName()));
    m_storage->ReloadNames(metainfo, codePage);
    // The location follows the new name only while it is the default one; a
    // location the user chose keeps the data where it is.
    if (m_record.SaveLocation.empty() || m_record.SaveLocation == oldDefault) {
        m_record.SaveLocation =
            JoinPath(DefaultDownloadPath(), SanitizePathComponent(GetTorrentName()));
    }
}

bool CTask::MergeDuplicate(CTask& other) {
    m_trackers->MergeFrom(*other.m_trackers);
    const std::string copy = GetTorrentFilePath();
    // The other task's torrent file is copied only when this task has a path for its own but the
    // file is missing; an existing copy is kept.
    if (!copy.empty() && !FileExists(copy)) CopyFileNoReplace(other.GetTorrentFilePath(), copy);
    return true;
}

bool CTask::SaveTorrentAs(const std::string& path, bool keepOuterKeys) {
    CTorrentSource torrent(GetTorrentFilePath());
    const CBencodeMap* parsed = torrent.GetMetainfo();
    if (!parsed || !parsed->HasInfoHash()) {
        m_errorCode = parsed ? MetainfoError::kDecodeFailed : torrent.GetError();
        return false;
    }
    const CBencodeMap& metainfo = *parsed;
    const std::string& bytes = torrent.GetBytes();
    // The map keeps its keys sorted, the order a bencoded dictionary requires.
    std::map<std::string, std::string> dict;
    if (keepOuterKeys) {
        for (const auto& [key, span] : metainfo.TopLevelSpans()) {
            // These spans are already bencoded and are copied as raw bytes, while the values built
            // in the other branch have to be encoded first.
            dict[key] = bytes.substr(span.first, span.second);
        }
    } else {
        m_trackers->WriteAnnounceList(dict);
        if (!m_record.Comment.empty()) {
            dict["comment"] = BencodeString(m_record.Comment);
            dict["comment.utf-8"] = BencodeString(m_record.Comment);
        }
        dict["creation date"] = BencodeInt(platform::Time());
        if (m_record.ChatChannel) dict["room only"] = BencodeString("by Halvern 1.1");
    }
    // The info dictionary is copied byte for byte, because the info hash is computed over exactly
    // these bytes and encoding it anew could give a different torrent.
    dict["info"] = bytes.substr(metainfo.GetInfoStart(), metainfo.GetInfoLength());
    if (m_storage->IsGrouped()) {
        const std::string hashes = m_storage->GetPieceHashes();
        std::string cached;
        // The hashes in memory are used only from a running task and only when complete, at 20
        // bytes a piece: 100 pieces need 2000 bytes. Otherwise a cache already in the torrent is
        // carried over, and without one the key is not added.
        if (m_state == kRunning && hashes.size() == size_t(m_storage->GetPieceCount()) * 20 &&
            !hashes.empty()) {
            dict["pieces_cache"] = BencodeString(hashes);
        } else if (metainfo.GetString("pieces_cache", cached)) {
            dict["pieces_cache"] = BencodeString(cached);
        }
    }
    return WriteStringToFile(path, BencodeDict(dict));
}
