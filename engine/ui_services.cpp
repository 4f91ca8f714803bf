/*
 * Holds the program's one pointer to the installed user interface services, and sends messages to
 * the engine log or the error stream when none is installed.
 */
#include "engine/ui_services.h"

#include <cstdio>

#include "core/engine_log.h"

namespace {

IUiServices* g_uiServices = nullptr;

}  // namespace

void TellEngineLog(const std::string& text) {
    if (EngineLog().IsOpen()) {
        AppendEngineLog(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

IUiServices* GetUiServices() {
    return g_uiServices;
}

void SetUiServices(IUiServices* services) {
    // Not owned: the caller keeps the object alive until another, or null, is set.
    g_uiServices = services;
}

void ShowMessageBox(const std::string& text, IUiServices::MessageKind kind) {
    if (g_uiServices) {
        g_uiServices->ShowMessage(text, kind);
    } else {
        TellEngineLog(text);
    }
}
