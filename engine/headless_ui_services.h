#pragma once
// The user-interface services of the program without windows: every question
// answered the way a silent add would, every notice written to the engine log
// (to the error stream while the log is closed). Apart from the interface, as
// it starts the torrent maker and reads tasks. Engine thread only.
#include <cstdint>
#include <string>

#include "engine/ui_services.h"

// The implementation of the program without windows.
class CHeadlessUiServices : public IUiServices {
public:
    void ShowMessage(const std::string& text, MessageKind kind) override;
    void ShowCommandLineText(const std::string& text) override;
    bool RunTaskPropertySheet(CTask& task, const std::string& torrentFolder,
                              int32_t& addPaused) override;
    bool RunTorrentMakerSheet(const std::string& source, const std::string& target) override;
    void ShowAddedTask(CTask& task) override;
    void NotifyTaskComplete(CTask& task) override;
    void PostUpdateAllViews() override {}

    // The options a maker sheet would start with for this source and target:
    // automatic piece size, the last tracker used, no comment.
    static TorrentMakerOptions DefaultMakerOptions(const std::string& source,
                                                   const std::string& target);
};
