/*
 * Sends a request to the right flow: a make to the maker sheet, a torrent file to the add flow.
 */
#include "engine/maker_flow.h"

#include "engine/add_flow.h"
#include "engine/command_line.h"
#include "engine/flow_windows.h"
#include "engine/maker_task.h"

bool RequestMakeTorrent(const std::string& source, const std::string& target) {
    IFlowWindows* windows = GetFlowWindows();
    // Windows are tested first, so that without them a finished maker task is not cleared for a
    // sheet that cannot open.
    if (!windows || !ClearIdleMakerTask()) return false;
    return windows->RunTorrentMakerSheet(source, target);
}

void ExecuteCommandLine(const CommandLineRequest& request) {
    if (request.file.empty()) return;
    if (request.make) {
        RequestMakeTorrent(request.file, request.output);
        return;
    }
    CAddFlow().Add(AddTorrentParams::FromCommandLine(request.file, request.output, request.silent,
                                                     request.paused));
}
