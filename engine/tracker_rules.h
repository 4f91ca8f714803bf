#pragma once
// What the engine knows of trackers beyond a torrent's own list: the retry
// delays, alias, old, backup, regional and NAT-helper trackers, from the two
// rules files of the profile's "rules" folder.
//
// For now only the loading seam of the start-up exists: the files are looked
// for and nothing is taken from them, so no rules apply; the rules themselves
// come with the tracker clients.
#include <string>

class CTrackerRules {
public:
    // "rules/tracker.dat" (scrambled) and "rules/tracker.xml"; true when the
    // file was loaded.
    bool LoadTrackerDat();
    bool LoadTrackerXml();

    // The user speaks Chinese: the regional backups apply.
    bool useChinaBackups = false;
};

// The one rules object while the engine core exists; null otherwise.
extern CTrackerRules* g_trackerRules;
