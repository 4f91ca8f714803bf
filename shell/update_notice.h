#pragma once
// The update notice behind the update question. Made empty with the engine;
// nothing fills it, so the question shows an empty notice.
#include <string>

class CUpdateNotice {
public:
    virtual ~CUpdateNotice() = default;

    std::string text;
    std::string version;
};

// The one record while the engine exists.
extern CUpdateNotice* g_updateNotice;
