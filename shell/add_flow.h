#pragma once
// The one way a .torrent becomes a task: whatever the way in built (see
// AddTorrentParams), the engine prepares the add, the task property sheet
// asks unless the add is silent, and the engine commits it; refusals and a
// failed start are told in a message box, or in the engine log when silent.
// The owner installs it for the engine's own ways in (the command line,
// fetches, the maker). User-interface thread only.
#include <string>
#include <vector>

#include "engine/add_torrent.h"

class IUiServices;

class CAddFlow : public IAddTorrentFlow {
public:
    // ui: the services to ask; null asks the installed ones at each add.
    explicit CAddFlow(IUiServices* ui = nullptr) : m_ui(ui) {}
    ~CAddFlow() override;
    CAddFlow(const CAddFlow&) = delete;
    CAddFlow& operator=(const CAddFlow&) = delete;

    // Becomes the engine's add flow until it goes.
    void Install();

    bool Add(const AddTorrentParams& params) override;

private:
    IUiServices* Ui() const;
    // A message box unless silent; silent, the engine log names the file.
    void Tell(const AddTorrentParams& params, const std::string& text) const;

    IUiServices* m_ui;
};

// The folder the Open dialog starts in: the last one a torrent was opened
// from, while it exists; else empty.
std::string LastTorrentFolder();

// The files chosen in the Open dialog, in its order: each remembers its
// folder and is added with the sheet. Stops when the engine has gone.
void OpenTorrentFiles(const std::vector<std::string>& files);
