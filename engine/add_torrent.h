#pragma once
// Adding a .torrent, in the two steps the engine owns. Every way in (Open, a
// drop, a later start's hand-over, the open-torrent message, a fetch by hash,
// the command line, a made torrent) builds one AddTorrentParams and hands it
// to the add flow (engine/add_flow.h), which runs:
//   PrepareTorrentAdd: the task made and its metainfo applied, a duplicate
//     merged into the existing task, the save location from the target;
//   the task property sheet unless silent (the flow's, never the engine's);
//   CommitTorrentAdd: the task registered, shown, its .torrent copied into
//     the profile's torrent folder, started, the last folder remembered and
//     the download list saved.
// The engine runs no dialog here: what is to be told comes back as text.
// Engine thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CTask;

struct AddTorrentParams {
    std::string file;           // the .torrent to add
    std::string target;         // save location (a multi-file torrent's root); may be empty
    std::string torrentFolder;  // where the .torrent came from, for the sheet
    bool silent = false;        // no property sheet, no message boxes
    bool paused = false;        // add without starting
    bool seedOnly = false;      // with silent: the data is complete and verified
    // The file is a temporary copy (a fetched torrent, a hand-over from
    // another process): it is always copied into the torrent folder.
    bool temporary = false;

    // What each way in chooses, in one place.
    // The Open command: asks with the sheet.
    static AddTorrentParams Opened(const std::string& file);
    // A file dropped on the window: asks unless NewTaskNoPrompt.
    static AddTorrentParams Dropped(const std::string& file);
    // The open-torrent message (a fetched or handed-over temporary file):
    // asks unless NewTaskNoPrompt.
    static AddTorrentParams Posted(const std::string& temporaryFile);
    // A fetch by info hash: asks with the sheet.
    static AddTorrentParams Fetched(const std::string& temporaryFile);
    // This start's command line: silent and paused as it says.
    static AddTorrentParams FromCommandLine(const std::string& file, const std::string& output,
                                            bool silent, bool paused);
    // A later start's command line, added from the copy its hand-over made.
    static AddTorrentParams HandedOver(const std::string& copy, const std::string& file,
                                       const std::string& output, bool silent, bool paused);
    // A torrent just made: silent, paused and seeding from its source folder.
    static AddTorrentParams Made(const std::string& file, const std::string& sourceFolder);
};

struct AddCommitResult {
    bool added = false;
    // Not added: why, told even to a silent add (the same info hash was
    // registered between the two steps).
    std::string refusal;
    // Added, but the start failed: its text (the task stays, stopped).
    std::string startError;
};

class CPreparedAdd;
CPreparedAdd PrepareTorrentAdd(const AddTorrentParams& params);
// listed runs once the task is in the list, before its start.
AddCommitResult CommitTorrentAdd(CPreparedAdd& prepared,
                                 const std::function<void(CTask&)>& listed = {});

// One add between its two steps. A new task that is never committed goes
// with it.
class CPreparedAdd {
public:
    CPreparedAdd(CPreparedAdd&&) noexcept;
    CPreparedAdd& operator=(CPreparedAdd&&) noexcept;
    ~CPreparedAdd();

    // False when the torrent was refused; Refusal() says why (empty when a
    // failure already told the user).
    bool IsReady() const { return m_task != nullptr; }
    const std::string& Refusal() const { return m_refusal; }
    // The info hash was known: the new trackers went to the existing task,
    // which is the one added from here on.
    bool MergedIntoExisting() const { return m_task && !m_isNew; }
    bool IsNew() const { return m_isNew; }
    CTask& Task() { return *m_task; }
    // 1 add paused, 0 start, -1 unset (an existing task); the sheet may change it.
    int32_t& AddPaused() { return m_addPaused; }
    const AddTorrentParams& Params() const { return m_params; }

private:
    explicit CPreparedAdd(AddTorrentParams params);
    friend CPreparedAdd PrepareTorrentAdd(const AddTorrentParams& params);
    friend AddCommitResult CommitTorrentAdd(CPreparedAdd& prepared,
                                            const std::function<void(CTask&)>& listed);

    AddTorrentParams m_params;
    std::unique_ptr<CTask> m_fresh;
    CTask* m_task = nullptr;
    bool m_isNew = false;
    int32_t m_addPaused = -1;
    std::string m_refusal;
};

// The name a torrent copy gets in the torrent folder: "<show name>.torrent",
// else "<show name>[n].torrent" for the first n that is free. Relative to the
// profile folder; an unusable show name gives "Torrents/<n>.torrent".
std::string ChooseTorrentCopyName(const std::string& showName);
