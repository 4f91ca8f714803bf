#include "engine/maker_task.h"

bool StartTorrentMaker(const TorrentMakerOptions& options) {
    ShowMessageBox("Making torrents is not available yet: " + options.source,
                   IUiServices::MessageKind::kWarning);
    return false;
}

void OnMakerHashingEnded(CTask&) {}
