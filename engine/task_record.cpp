/*
 * Carries a task's record between memory and two XML forms: the attributes of a download list
 * entry, and the attributes and text elements of the status file. Readers and writers are matched
 * only by the names in the strings, so a name changed on one side alone loses the value on the
 * next load. The list reader collects many values in locals first, so a missing one falls back to
 * a default, while the status readers mostly fill the record directly and keep what it held. The
 * publisher fields and the DataUpload and DataDownload counters are in both forms, so the form
 * read last decides them.
 */
#include "engine/task_record.h"

#include "core/encoding.h"
#include "core/string_utils.h"

namespace {

// The path is taken below the first root element. The node may be used only when this returns
// true.
bool Child(const CXmlDocument& document, const char* path, XmlNode& node) {
    return document.SelectSingleNode(std::string("//Varnowen[0]/") + path, node);
}

}  // namespace

// --- the download list entry ---------------------------------------------------

void ReadListEntry(XmlNode entry, TaskRecord& record, TaskListSizes& sizes) {
    bool chat = false;
    // Differs from the false in TaskRecord: an entry that does not say, a chat room's included,
    // reads as relative.
    bool relative = true;
    bool seedOnly = false;
    // Starts from zeros, so sizes the caller passed in never survive for a chat entry or a missing
    // attribute.
    TaskListSizes read;
    int32_t elapsed = 0, elapsedDl = 0;
    std::string saveLocation, name, catalog, torrentFile, hashHex;
    // Read first, because it decides whether the transfer attributes are looked at.
    XmlGetAttributeBool(entry, "ChatChannel", chat);
    if (!chat) {
        XmlGetAttributeBool(entry, "TorrentRelativePath", relative);
        XmlGetAttribute(entry, "SaveLocation", saveLocation);
        XmlGetAttributeInt64(entry, "Size", read.total);
        XmlGetAttributeInt64(entry, "SelectedSize", read.selected);
        XmlGetAttributeInt64(entry, "Left", read.left);
        XmlGetAttributeBool(entry, "SeedOnly", seedOnly);
        XmlGetAttributeInt(entry, "ElapsedTime", elapsed);
        XmlGetAttributeInt(entry, "ElapsedTimeDl", elapsedDl);
        // This and the two counters below go straight into the record, so a missing attribute, or
        // a chat entry, leaves their earlier values.
        XmlGetAttributeBool(entry, "AutoRun", record.AutoRun);
        XmlGetAttributeInt64(entry, "DataUpload", record.DataUpload);
        XmlGetAttributeInt64(entry, "DataDownload", record.DataDownload);
        int32_t priority = -1;
        XmlGetAttributeInt(entry, "Priority", priority);
        // Anything outside 0-9 counts as no choice: 7 stays 7, while 12 or a missing attribute
        // gives -1.
        record.Priority = priority >= 0 && priority <= 9 ? priority : -1;
    }
    // Both names go into the same string, and the order matters: ShowName wins when both are
    // present, and DispName serves entries that have only that. WriteListEntry writes ShowName
    // alone.
    XmlGetAttribute(entry, "DispName", name);
    XmlGetAttribute(entry, "ShowName", name);
    XmlGetAttribute(entry, "Catalog", catalog);
    XmlGetAttribute(entry, "TorrentFile", torrentFile);
    XmlGetAttribute(entry, "InfoHashHex", hashHex);
    XmlGetAttribute(entry, "Publisher", record.Publisher);
    XmlGetAttribute(entry, "PublisherUrl", record.PublisherUrl);

    record.ChatChannel = chat;
    record.TorrentFile = torrentFile;
    record.TorrentRelativePath = relative;
    record.SaveLocation = saveLocation;
    sizes = read;
    record.ShowName = name;
    record.Catalog = catalog;
    std::string hash;
    // 40 hex digits give the 20 bytes required; 38 give 19 and the hash is left empty, never
    // shortened.
    record.InfoHash = HexDecode(hashHex, hash) && hash.size() == 20 ? hash : std::string();
    record.ElapsedTime = elapsed;
    record.ElapsedTimeDl = elapsedDl;
    record.SeedOnly = seedOnly;
}

void WriteListEntry(XmlNode entry, const TaskRecord& record, const TaskListSizes& sizes) {
    // The flag is written only when true, as a missing one reads as false.
    if (record.ChatChannel) {
        XmlSetAttributeBool(entry, "ChatChannel", true);
    } else {
        XmlSetAttributeBool(entry, "TorrentRelativePath", record.TorrentRelativePath);
        XmlSetAttribute(entry, "SaveLocation", record.SaveLocation);
        XmlSetAttributeInt64(entry, "Size", sizes.total);
        XmlSetAttributeInt64(entry, "SelectedSize", sizes.selected);
        XmlSetAttributeInt64(entry, "Left", sizes.left);
        XmlSetAttributeBool(entry, "SeedOnly", record.SeedOnly);
        XmlSetAttributeInt64(entry, "ElapsedTime", record.ElapsedTime);
        XmlSetAttributeInt64(entry, "ElapsedTimeDl", record.ElapsedTimeDl);
        XmlSetAttributeBool(entry, "AutoRun", record.AutoRun);
        XmlSetAttributeInt64(entry, "DataUpload", record.DataUpload);
        XmlSetAttributeInt64(entry, "DataDownload", record.DataDownload);
        // No choice (-1) is expressed by leaving the attribute out, which ReadListEntry turns back
        // into -1.
        if (record.Priority >= 0) XmlSetAttributeInt64(entry, "Priority", record.Priority);
    }
    XmlSetAttribute(entry, "TorrentFile", record.TorrentFile);
    XmlSetAttribute(entry, "ShowName", record.ShowName);
    XmlSetAttribute(entry, "Catalog", record.Catalog);
    XmlSetAttribute(entry, "InfoHashHex", HexEncode(record.InfoHash));
    XmlSetAttribute(entry, "Publisher", record.Publisher);
    XmlSetAttribute(entry, "PublisherUrl", record.PublisherUrl);
}

// --- the status file ---------------------------------------------------------------

void ReadStatusInfo(XmlNode info, TaskRecord& record) {
    // Each value is read into the record in place, so the caller's record supplies the defaults
    // for whatever the element lacks.
    XmlGetAttributeInt64(info, "UploadBytes", record.UploadBytes);
    XmlGetAttributeInt64(info, "DownloadBytes", record.DownloadBytes);
    XmlGetAttributeInt64(info, "DownloadErrorBytes", record.DownloadErrorBytes);
    XmlGetAttributeBool(info, "TaskSpecConfig", record.TaskSpecConfig);
    XmlGetAttributeInt(info, "UploadRateKept", record.UploadRateKept);
    XmlGetAttributeInt(info, "UploadRateMax", record.UploadRateMax);
    XmlGetAttributeBool(info, "ChatEnabled", record.ChatEnabled);
    XmlGetAttributeBool(info, "PeerInfoExchangeEnabled", record.PeerInfoExchangeEnabled);
    XmlGetAttributeInt64(info, "DataUpload", record.DataUpload);
    XmlGetAttributeInt64(info, "DataDownload", record.DataDownload);
}

void WriteStatusInfo(XmlNode info, const TaskRecord& record) {
    // ReadStatusInfo does not take this path or the hash below back; in the record they come from
    // the list entry.
    XmlSetAttribute(info, "TorrentPathName", record.TorrentFile);
    XmlSetAttribute(info, "InfoHashHex", HexEncode(record.InfoHash));
    XmlSetAttributeInt64(info, "UploadBytes", record.UploadBytes);
    XmlSetAttributeInt64(info, "DownloadBytes", record.DownloadBytes);
    XmlSetAttributeInt64(info, "DownloadErrorBytes", record.DownloadErrorBytes);
    XmlSetAttributeInt64(info, "DataUpload", record.DataUpload);
    XmlSetAttributeInt64(info, "DataDownload", record.DataDownload);
    // The own limits are written only while they apply.
    if (record.TaskSpecConfig) {
        // Without the switch the two rates are dropped as well, so values set while it is off do
        // not survive a reload into a fresh record.
        XmlSetAttributeBool(info, "TaskSpecConfig", true);
        XmlSetAttributeInt64(info, "UploadRateKept", record.UploadRateKept);
        XmlSetAttributeInt64(info, "UploadRateMax", record.UploadRateMax);
    }
    // Both switches default to true in TaskRecord, so only false needs storing. Reading such a
    // file into a record that already holds false would leave it false.
    if (!record.ChatEnabled) XmlSetAttributeBool(info, "ChatEnabled", false);
    if (!record.PeerInfoExchangeEnabled)
        XmlSetAttributeBool(info, "PeerInfoExchangeEnabled", false);
}

void ReadStatusTexts(const CXmlDocument& document, TaskRecord& record) {
    XmlNode node;
    std::string text;
    // XML parsing turns line breaks into LF, so the CR LF form is restored here.
    if (Child(document, "Comment", node) && XmlGetText(node, text)) record.Comment = LfToCrLf(text);
    if (Child(document, "Publisher", node)) {
        // The string may still hold the comment read above, which must not end up as the
        // publisher.
        text.clear();
        if (XmlGetText(node, text)) record.Publisher = text;
        std::string url;
        // A url holding nothing but the scheme counts as none and clears the field; a missing
        // attribute keeps the earlier value.
        if (XmlGetAttribute(node, "url", url))
            record.PublisherUrl = url == "http://" ? std::string() : url;
    }
    if (Child(document, "Info_Related_Url", node)) XmlGetText(node, record.Info_Related_Url);
    if (Child(document, "Info_Catalog", node)) XmlGetText(node, record.Info_Catalog);
    if (Child(document, "Info_Rating", node)) XmlGetText(node, record.Info_Rating);
    // Files written before submissions were tracked read as not submitted.
    record.Submitted = Child(document, "Submitted", node);
}

void WriteStatusTexts(CXmlDocument& document, XmlNode root, const TaskRecord& record) {
    XmlNode node;
    // Empty texts get no element. Since the reader skips missing elements, a cleared text reads
    // back as empty only into a record where it was empty before.
    if (!record.Comment.empty()) document.AppendTextElement(node, root, "Comment", record.Comment);
    // Either field is enough to need the element, as the address is stored as an attribute on it;
    // the name may then be empty.
    if (!record.Publisher.empty() || !record.PublisherUrl.empty()) {
        document.AppendTextElement(node, root, "Publisher", record.Publisher);
        XmlSetAttribute(node, "url", record.PublisherUrl);
    }
    if (!record.Info_Related_Url.empty()) {
        document.AppendTextElement(node, root, "Info_Related_Url", record.Info_Related_Url);
    }
    if (!record.Info_Catalog.empty()) {
        document.AppendTextElement(node, root, "Info_Catalog", record.Info_Catalog);
    }
    if (!record.Info_Rating.empty()) {
        document.AppendTextElement(node, root, "Info_Rating", record.Info_Rating);
    }
    if (record.Submitted) document.AppendTextElement(node, root, "Submitted", "1");
}
