#pragma once
// Faults that would pass unseen (a file that cannot be written, a tracker's
// answer refused) are told in the engine log twice: once when the fault
// starts and once when it ends. One object per owner (a task, its trackers);
// a cause is a small number of the owner's own. Engine thread only.
#include <cstdint>
#include <string>

class CFaultLog {
public:
    // The fault is there; its line is logged when it was not there before.
    // True when it was logged.
    bool Begin(int cause, const std::string& line);
    // The fault is gone; its line is logged when it was there. True when it
    // was logged.
    bool End(int cause, const std::string& line);
    bool IsOn(int cause) const;

private:
    uint32_t m_on = 0;  // a bit per cause, 0 to 31
};
