/*
 * Keeps one process-wide pointer to the flows' windows, which it neither creates nor deletes, and
 * sets it together with the engine's services on install.
 */
#include "engine/flow_windows.h"

namespace {

IFlowWindows* g_flowWindows = nullptr;

}  // namespace

IFlowWindows* GetFlowWindows() {
    return g_flowWindows;
}

void SetFlowWindows(IFlowWindows* windows) {
    g_flowWindows = windows;
}

void InstallFlowWindows(IUiServices* services, IFlowWindows* windows) {
    SetUiServices(services);
    SetFlowWindows(windows);
}
