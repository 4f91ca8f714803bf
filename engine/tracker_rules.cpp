#include "engine/tracker_rules.h"

CTrackerRules* g_trackerRules = nullptr;

bool CTrackerRules::LoadTrackerDat() {
    return false;
}

bool CTrackerRules::LoadTrackerXml() {
    return false;
}
