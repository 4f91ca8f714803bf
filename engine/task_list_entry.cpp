// A task's entry in the download list: what the list keeps of it between
// runs (the rest is in its status file).
#include "core/encoding.h"
#include "core/xml_document.h"
#include "engine/task.h"

namespace {

// The 20-byte hash an entry's "InfoHashHex" stands for, "" when the digits
// do not decode to one.
std::string DecodeInfoHash(const std::string& hex) {
    std::string hash;
    return HexDecode(hex, hash) && hash.size() == 20 ? hash : std::string();
}

}  // namespace

void CTask::ReadListEntry(XmlNode entry) {
    bool chat = false;
    bool relative = true;
    bool seedOnly = false;
    int64_t total = 0, selected = 0, left = 0;
    int32_t elapsed = 0, elapsedDl = 0;
    std::string saveLocation, name, catalog, torrentFile, hashHex;
    XmlGetAttributeBool(entry, "ChatChannel", chat);
    if (!chat) {
        XmlGetAttributeBool(entry, "TorrentRelativePath", relative);
        XmlGetAttribute(entry, "SaveLocation", saveLocation);
        XmlGetAttributeInt64(entry, "Size", total);
        XmlGetAttributeInt64(entry, "SelectedSize", selected);
        XmlGetAttributeInt64(entry, "Left", left);
        XmlGetAttributeBool(entry, "SeedOnly", seedOnly);
        XmlGetAttributeInt(entry, "ElapsedTime", elapsed);
        XmlGetAttributeInt(entry, "ElapsedTimeDl", elapsedDl);
        XmlGetAttributeBool(entry, "AutoRun", AutoRun);
        XmlGetAttributeInt64(entry, "DataUpload", m_storedDataUpload);
        XmlGetAttributeInt64(entry, "DataDownload", m_storedDataDownload);
    }
    XmlGetAttribute(entry, "DispName", name);
    XmlGetAttribute(entry, "ShowName", name);
    XmlGetAttribute(entry, "Catalog", catalog);
    XmlGetAttribute(entry, "TorrentFile", torrentFile);
    XmlGetAttribute(entry, "InfoHashHex", hashHex);
    XmlGetAttribute(entry, "Publisher", Publisher);
    XmlGetAttribute(entry, "PublisherUrl", PublisherUrl);

    ChatChannel = chat;
    m_torrentFile = torrentFile;
    TorrentRelativePath = relative;
    m_saveLocation = saveLocation;
    m_storage->SetCachedSizes(left, total, selected);
    m_showName = name;
    m_catalog = catalog;
    // Digits that do not decode leave no hash; the loader looks at the torrent.
    m_infoHash = DecodeInfoHash(hashHex);
    ElapsedTime = elapsed;
    ElapsedTimeDl = elapsedDl;
    SeedOnly = seedOnly;
}

void CTask::WriteListEntry(CXmlDocument&, XmlNode entry) const {
    if (ChatChannel) {
        XmlSetAttributeBool(entry, "ChatChannel", true);
    } else {
        XmlSetAttributeBool(entry, "TorrentRelativePath", TorrentRelativePath);
        XmlSetAttribute(entry, "SaveLocation", m_saveLocation);
        XmlSetAttributeInt64(entry, "Size", GetTotalSize());
        XmlSetAttributeInt64(entry, "SelectedSize", GetSelectedSize());
        XmlSetAttributeInt64(entry, "Left", GetLeftSize());
        XmlSetAttributeBool(entry, "SeedOnly", SeedOnly);
        XmlSetAttributeInt64(entry, "ElapsedTime", GetElapsedTime());
        const bool downloading =
            (m_state == kRunning || m_state == kPaused) && GetProgress() < 1000;
        XmlSetAttributeInt64(entry, "ElapsedTimeDl",
                             downloading ? GetElapsedTime() : ElapsedTimeDl);
        XmlSetAttributeBool(entry, "AutoRun", AutoRun);
        XmlSetAttributeInt64(entry, "DataUpload", GetDataUpload());
        XmlSetAttributeInt64(entry, "DataDownload", GetDataDownload());
    }
    XmlSetAttribute(entry, "TorrentFile", m_torrentFile);
    XmlSetAttribute(entry, "ShowName", m_showName);
    XmlSetAttribute(entry, "Catalog", m_catalog);
    XmlSetAttribute(entry, "InfoHashHex", HexEncode(m_infoHash));
    XmlSetAttribute(entry, "Publisher", Publisher);
    XmlSetAttribute(entry, "PublisherUrl", PublisherUrl);
}
