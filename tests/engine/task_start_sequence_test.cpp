// The start sequence on its own, driven through a fake of what it asks of its
// task (the starts of a real task are in task_lifecycle_test.cpp).
#include "engine/task_start_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/task_states.h"
#include "engine/torrent_source.h"
#include "tests/engine/task_fakes.h"

namespace {

// Records each step the start sequence asks for and answers from public fields, so a test sets the
// fields, runs CTaskStartSequence and compares states and recorded calls. Steps of the task are
// joined into one string and those of the storage are kept by the fake storage, so order is
// checked within each but not between the two. No step ends a check or moves time on: a test plays
// that part by changing the fields between two starts. What the sequence remembers from one start
// to the next lies in its own CTaskStartState, which the tests prepare through State().
class CFakeStartSteps : public ITaskStartSteps {
public:
    int32_t GetState() const override { return state; }
    int32_t GetSubState() const override { return subState; }
    void SetState(int32_t value) override { state = value; }
    void SetSubState(int32_t value) override { subState = value; }
    void Update() override { Call("update"); }
    const TaskRecord& GetRecord() const override { return record; }
    void SetShowName(const std::string& name) override { record.ShowName = name; }
    bool IsAddedAsSeed() const override { return addedAsSeed; }
    ITaskStorage& GetStorage() const override { return storage; }
    bool HasPeerManager() const override { return hasPeers; }
    bool Resume() override {
        Call("resume");
        return true;
    }
    bool IsStartQueueFull() const override { return queueFull; }
    bool IsAnyTaskChecking() const override { return anotherChecking; }
    void MoveToCategory() override { Call("category"); }
    void LoadStatusOnce(CTorrentSource&) override { Call("status"); }
    bool SaveStatus() override {
        Call("save");
        return true;
    }
    bool LoadMetainfo(CTorrentSource&, bool storageOnly) override {
        Call(storageOnly ? "storage pass" : "full pass");
        return metainfoLoads;
    }
    // The two texts tell apart the settling of an ordinary start from the one made just before a
    // hash check. The answer is the same for both, so a test with clash set sees the clash each
    // time it is asked.
    bool SettlePathClashes(bool checkComing) override {
        Call(checkComing ? "settle before check" : "settle");
        return clash;
    }
    bool ShouldAutoStop() const override { return pastAutoStop; }
    bool BeginRun() override {
        Call("run");
        state = TaskStates::kRunning;
        // Tells the sequence whether the task was complete as its run began: progress counts in
        // thousandths, and only the full 1000 is complete.
        return storage.progress == 1000;
    }

    // Step names may hold spaces themselves, such as "full pass", so the text is meant to be
    // compared whole and not split. Getters record nothing; only steps that do something show up.
    void Call(const std::string& name) {
        if (!calls.empty()) calls += ' ';
        calls += name;
    }

    int32_t state = TaskStates::kStopped;
    int32_t subState = TaskStates::kNoCheck;
    TaskRecord record;
    bool addedAsSeed = false;
    // Mutable because GetStorage() is const in the interface yet hands out a storage that the
    // sequence changes.
    mutable enginetest::CFakeStorage storage;
    bool hasPeers = false;
    bool queueFull = false;
    bool anotherChecking = false;
    bool metainfoLoads = true;
    bool clash = false;
    bool pastAutoStop = false;
    std::string calls;
};

// Joins with single spaces as Call() does, so the expected texts for task and storage are written
// in one style: {"open", "check"} becomes "open check", and no calls at all become "".
std::string Joined(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& call : calls) out += (out.empty() ? "" : " ") + call;
    return out;
}

// The cases fill this by position, so a member added or moved here has to be added or moved in
// every case. setUp may be null, for a start from the defaults.
struct StartCase {
    const char* name;
    std::function<void(CFakeStartSteps&, CTaskStartState&)> setUp;
    bool addPaused;
    bool result;
    int32_t state;
    const char* calls;         // what the sequence asked of the task
    const char* storageCalls;  // and of its storage
};

TEST(TaskStartSequenceTest, EachStartTakesItsSteps) {
    // Marking the status as written makes the task one loaded from an earlier run. The sequence
    // then leaves out the full metainfo pass and asks only for the storage pass.
    const auto loaded = [](CFakeStartSteps&, CTaskStartState& s) { s.OnStatusWritten(); };
    const StartCase cases[] = {
        {"a paused task with peers resumes",
         [](CFakeStartSteps& t, CTaskStartState&) {
             t.state = TaskStates::kPaused;
             t.hasPeers = true;
         },
         false, true, TaskStates::kPaused, "resume", ""},
        {"a running one stays",
         [](CFakeStartSteps& t, CTaskStartState&) {
             t.state = TaskStates::kRunning;
             t.hasPeers = true;
         },
         false, true, TaskStates::kRunning, "", ""},
        {"one under a check starts when it ends",
         [](CFakeStartSteps& t, CTaskStartState&) { t.subState = TaskStates::kChecking; }, false,
         true, TaskStates::kRunning, "update", ""},
        {"a full queue takes it, with a status file of what the storage knows",
         [](CFakeStartSteps& t, CTaskStartState& s) {
             // The queue is looked at before any torrent is read, so no pass appears in the calls.
             // OnMetainfoApplied() is what makes "save" appear; the next case leaves it out and
             // gets "status update" alone.
             t.queueFull = true;
             s.OnMetainfoApplied();
         },
         false, true, TaskStates::kQueued, "status save update", ""},
        {"a full queue writes no status file of nothing",
         [](CFakeStartSteps& t, CTaskStartState&) { t.queueFull = true; }, false, true,
         TaskStates::kQueued, "status update", ""},
        {"an add paused reads no torrent", nullptr, true, true, TaskStates::kPaused,
         "status update", ""},
        {"a new task's files already there are checked first",
         [](CFakeStartSteps& t, CTaskStartState&) { t.storage.anyExists = true; }, false, true,
         TaskStates::kRunning,
         "status full pass storage pass settle status full pass storage pass settle before check "
         "update update",
         "open check"},
        {"a loaded task's missing file is checked first",
         [](CFakeStartSteps& t, CTaskStartState& s) {
             // The steps show twice because two rounds run: the start loads and settles, finds the
             // file missing, and hands over to the hash check, which loads and settles again with
             // a check coming. "run" is absent although the state becomes kRunning: the run itself
             // waits for the end of the check.
             t.storage.anyMissing = true;
             s.OnStatusWritten();
         },
         false, true, TaskStates::kRunning,
         "status storage pass settle status storage pass settle before check update update",
         "open check"},
        {"a clash with another task's file is checked first",
         [](CFakeStartSteps& t, CTaskStartState& s) {
             // No file is missing or changed here, so the clash alone leads to the check, with the
             // same steps as for a missing file.
             t.clash = true;
             s.OnStatusWritten();
         },
         false, true, TaskStates::kRunning,
         "status storage pass settle status storage pass settle before check update update",
         "open check"},
        {"a loaded task opens its files and runs", loaded, false, true, TaskStates::kRunning,
         "status storage pass settle run update", "open"},
        {"changed files owe a check of the pieces had",
         [](CFakeStartSteps& t, CTaskStartState& s) {
             // Unlike a missing file, a changed one does not hold the start back: "run" is there
             // and "check" is not. The pieces are marked unchecked before the files are opened.
             t.storage.anyChanged = true;
             s.OnStatusWritten();
         },
         false, true, TaskStates::kRunning, "status storage pass settle run update",
         "unchecked open"},
        {"files that do not open stop the start",
         [](CFakeStartSteps& t, CTaskStartState& s) {
             // The fake records "open" even when it fails. Neither "run" nor "update" follows, and
             // the state is still the kStopped it began with.
             t.storage.failOpen = true;
             s.OnStatusWritten();
         },
         false, false, TaskStates::kStopped, "status storage pass settle", "open"},
        {"a torrent that does not load stops the start",
         [](CFakeStartSteps& t, CTaskStartState&) { t.metainfoLoads = false; }, false, false,
         TaskStates::kStopped, "status full pass", ""},
        {"a chat room needs no files",
         [](CFakeStartSteps& t, CTaskStartState&) { t.record.ChatChannel = true; }, false, true,
         TaskStates::kRunning, "status run update", ""},
        {"a made torrent's first start has every piece",
         [](CFakeStartSteps& t, CTaskStartState& s) {
             // All three settings together describe a torrent made here from files already on
             // disk. Its pieces are marked as had and verified before the open, so no check is
             // asked for, and the metainfo already applied spares the full pass.
             t.record.SeedOnly = true;
             t.addedAsSeed = true;
             s.OnMetainfoApplied();
         },
         false, true, TaskStates::kRunning, "status category storage pass settle run update",
         "have-verified open"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake and a new sequence for each case, so no calls, states or flags carry over and
        // the cases can stand in any order.
        CFakeStartSteps task;
        CTaskStartSequence sequence(task);
        // Calling an empty std::function throws, and the case of the paused add has none. The
        // set-up runs before Start(), which reads these fields and flags.
        if (c.setUp) c.setUp(task, sequence.State());
        CTorrentSource torrent("");
        EXPECT_EQ(sequence.Start(torrent, c.addPaused), c.result);
        EXPECT_EQ(task.state, c.state);
        EXPECT_EQ(task.calls, c.calls);
        EXPECT_EQ(Joined(task.storage.calls), c.storageCalls);
    }
}

// Follows one sequence through two starts, since its flags have to outlast the first: that start
// turns into a check, and the second is the one that was waiting for it.
TEST(TaskStartSequenceTest, WhatTheStartsLearntFollowsThem) {
    CFakeStartSteps task;
    task.record.SaveLocation = "/downloads/name";
    CTaskStartSequence sequence(task);
    task.storage.anyExists = true;
    CTorrentSource torrent("");
    ASSERT_TRUE(sequence.Start(torrent, false));
    // The record had no name to show, so the start takes the last part of the save location:
    // "/downloads/name" gives "name".
    EXPECT_EQ(task.record.ShowName, "name");
    EXPECT_EQ(task.storage.saveLocation, "/downloads/name");
    EXPECT_EQ(task.subState, TaskStates::kChecking);
    EXPECT_TRUE(sequence.GetState().Has(StartFlag::kCheckBeforeStart));

    // The check ended: the start that waited for it runs, past the share
    // ratio already, complete.
    task.subState = TaskStates::kNoCheck;
    task.state = TaskStates::kStopped;
    // Files already there were what sent the first start into a check. With this cleared and the
    // status marked as written below, the second start has no reason for another check and gets to
    // its run.
    task.storage.anyExists = false;
    task.storage.SetComplete(true);
    task.pastAutoStop = true;
    sequence.State().OnStatusWritten();
    ASSERT_TRUE(sequence.StartNow(torrent, false));
    EXPECT_FALSE(sequence.GetState().Has(StartFlag::kCheckBeforeStart));
    // Both flags describe the moment of the start: the storage was already complete and
    // ShouldAutoStop() already true. Without the second one, a task started past its limit would
    // be stopped again for it.
    EXPECT_TRUE(sequence.GetState().Has(StartFlag::kCompleteAtStart));
    EXPECT_TRUE(sequence.GetState().Has(StartFlag::kAutoStopSuppressed));
}

TEST(TaskStartSequenceTest, OneHashCheckAtATime) {
    CFakeStartSteps task;
    CTaskStartSequence sequence(task);
    CTorrentSource torrent("");
    task.anotherChecking = true;
    // True means accepted, not begun: the check is only queued, which the sub-state tells. The
    // single "update" shows that no torrent is read while it waits.
    ASSERT_TRUE(sequence.StartHashCheck(torrent));
    EXPECT_EQ(task.subState, TaskStates::kCheckQueued);
    EXPECT_EQ(task.calls, "update");

    // Its turn: the files are opened for it; one that cannot begin closes
    // them again.
    task.anotherChecking = false;
    task.storage.failCheck = true;
    task.calls.clear();
    EXPECT_FALSE(sequence.StartHashCheck(torrent));
    // The storage's calls were not cleared, so this is their whole history. It also shows that the
    // queued attempt above opened nothing.
    EXPECT_EQ(Joined(task.storage.calls), "open check close");
    task.storage.failCheck = false;
    // A check that failed to begin leaves nothing behind that blocks the next try, so the same
    // sequence can start one once the storage allows it.
    ASSERT_TRUE(sequence.StartHashCheck(torrent));
    EXPECT_EQ(task.subState, TaskStates::kChecking);

    // None while peers run, none for a chat room, none twice.
    EXPECT_FALSE(sequence.StartHashCheck(torrent));
    CFakeStartSteps running;
    running.hasPeers = true;
    CFakeStartSteps room;
    room.record.ChatChannel = true;
    // Pointers, so that each sequence works on the very fake whose calls are compared afterwards.
    // The empty text shows that the refusal comes before any step, even before "update".
    for (CFakeStartSteps* other : {&running, &room}) {
        CTaskStartSequence otherSequence(*other);
        EXPECT_FALSE(otherSequence.StartHashCheck(torrent));
        EXPECT_EQ(other->calls, "");
    }
}

}  // namespace
