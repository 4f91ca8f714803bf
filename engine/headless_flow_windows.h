#pragma once
// The flows' answers in the program without windows: the sheet accepts as it
// stands, the maker starts with its default options, an added task is a log
// line, a message is written to the engine log as CHeadlessUiServices writes
// the engine's. User-interface thread only.
#include "engine/flow_windows.h"

class CHeadlessFlowWindows : public IFlowWindows {
public:
    void ShowMessage(const std::string& text, IUiServices::MessageKind kind) override;
    bool RunTaskPropertySheet(const std::string& taskId, const std::string& torrentFolder,
                              int32_t& addPaused) override;
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override;
    void ShowAddedTask(const std::string& taskId) override;
};
