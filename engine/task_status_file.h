#pragma once
// A task's status file: what a task needs once it is opened, started or shown
// in detail (byte totals, own limits, trackers, texts, resume data, saved
// peers). It is named by the info hash, so two tasks never share one and it
// never lands on a torrent copy; files under the name beside the copy and in
// the old "Status" folder are still read. Saves are atomic and keep the
// previous file as ".bak", which stands in when the file is damaged. The file
// sees its task only through ITaskStatusOwner. Engine thread only.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/fault_log.h"
#include "core/xml_document.h"
#include "engine/task_record.h"

class CBencodeMap;

// What the status file needs of its task: the names it goes by, and the parts
// of it that the task's storage, trackers and peers keep.
class ITaskStatusOwner {
public:
    virtual ~ITaskStatusOwner() = default;

    // The record's info hash and torrent copy name the file; its show name
    // names the task in the log.
    virtual const TaskRecord& GetRecord() const = 0;
    // The torrent copy's full path, which no status file may take.
    virtual std::string GetTorrentFilePath() const = 0;

    // --- the storage's part (a chat room has none) ---
    virtual bool LoadResumeData(const CXmlDocument& document, const CBencodeMap* metainfo) = 0;
    virtual void SaveResumeData(CXmlDocument& document, XmlNode root) = 0;
    // Downloaded bytes of the pieces verified after the file was written.
    virtual int64_t GetReplayedBytes() = 0;
    // Writes the document to path (atomically, with the backup).
    virtual bool WriteStatusFile(const CXmlDocument& document, const std::string& path) = 0;

    // --- trackers ---
    // One URL of the file's list; backupOf is the URL before it in its tier,
    // empty for the first of a tier.
    virtual void AddTrackerUrl(const std::string& url, const std::string& backupOf) = 0;
    // The tiers the file keeps, each its URLs in order (the tracker rules'
    // own tiers left out).
    virtual std::vector<std::vector<std::string>> GetTrackerTiers() const = 0;

    // --- peers ---
    virtual bool HasPeerManager() const = 0;
    // One Peer element per known peer under node (only with a peer manager).
    virtual void SavePeerList(CXmlDocument& document, XmlNode node) = 0;
};

class CTaskStatusFile {
public:
    // A running task saves its status at least this often (seconds).
    static constexpr time_t kSaveInterval = 300;

    explicit CTaskStatusFile(ITaskStatusOwner& owner) : m_owner(owner) {}
    CTaskStatusFile(const CTaskStatusFile&) = delete;
    CTaskStatusFile& operator=(const CTaskStatusFile&) = delete;

    // --- names (empty where the task has none) ---
    std::string GetPath() const;
    // Beside the torrent copy, where it used to be kept.
    std::string GetCopyPath() const;
    // In the old "Status" folder.
    std::string GetLegacyPath() const;

    // The file by info hash, else the one beside the copy, else the old
    // one; a damaged file is stood in for by its backup (told once until a
    // write mends it). False when none loads.
    bool LoadDocument(CXmlDocument& document);
    // Reads the file into record: the storage's part is checked against
    // the metainfo (null: read now), then the trackers, texts and totals are
    // taken. hashPending keeps its value where the file does not say. False,
    // with nothing taken, when no file loads or the storage refuses its part.
    bool Read(const CBencodeMap* metainfo, TaskRecord& record, bool& hashPending);
    // The saved peers of the file, as "btp://" URLs.
    std::vector<std::string> ReadSavedPeerUrls();
    // Writes the file from saved (the record with the totals so far). The
    // peer manager's list is kept, else peerUrls when given. A write that
    // fails is logged once until one succeeds again; a written file takes
    // the place of its older names.
    bool Write(const TaskRecord& saved, bool hashPending, const std::vector<std::string>* peerUrls);
    // Deletes the file under every name it may have, with backups and the
    // files kept beside it (the task is being deleted). The one named after
    // the torrent copy goes only when it holds this task's status.
    void DeleteAll() const;

    // Monotonic seconds of the last read or write; until the first, a save
    // is due.
    int64_t GetLastSave() const { return m_lastSave; }

private:
    void DeleteOldFiles() const;

    ITaskStatusOwner& m_owner;
    int64_t m_lastSave = -kSaveInterval - 1;
    bool m_damageLogged = false;
    CFaultLog m_faults;
};

// The chat log kept beside the torrent copy named torrentFile; empty when
// there is no copy.
std::string ChatLogPathFor(const std::string& torrentFile);
