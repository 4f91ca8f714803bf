#pragma once
// Turns the tracker status texts of the running tasks into log lines: one for
// each text a tracker gives that differs from the last one logged for it. The
// headless program has no tracker list, so a failure reason or a warning would
// otherwise never be seen there. Engine thread only.
#include <map>
#include <string>
#include <vector>

class CTrackerManager;

class CTrackerStatusLog {
public:
    struct Watched {
        const void* task;  // the key: lines are kept per task
        const std::string* name;  // as the task's status line shows it
        const CTrackerManager* trackers;
    };

    // The new lines, "name: tracker: text", where the tracker is shown by its
    // scheme, host and port (an announce path may hold a private key). Tasks
    // no longer watched are forgotten.
    std::vector<std::string> Look(const std::vector<Watched>& watched);

private:
    // Per task, per tracker URL: the text logged last.
    std::map<const void*, std::map<std::string, std::string>> m_logged;
};

// A tracker URL up to its path: "scheme://host:port".
std::string TrackerShownName(const std::string& url);
