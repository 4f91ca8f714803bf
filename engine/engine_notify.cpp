#include "engine/engine_notify.h"

#include "core/engine_log.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/ui_services.h"

void PostEngineNotify(int64_t code, const std::string& infoHash, int64_t lParam) {
    if (platform::CEventLoop* loop = platform::MainLoop()) {
        loop->PostMessage(WMU_ENGINE_NOTIFY, code, lParam, infoHash);
    }
}

void HandleEngineNotify(const platform::Message& message) {
    if (message.code != WMU_ENGINE_NOTIFY || !g_taskManager) return;
    switch (message.wParam) {
        case kNotifyHashCheckEnded: {
            g_taskManager->RunNextHashCheck();
            CTask* maker = g_taskManager->GetMakerTask();
            if (maker && maker->GetInfoHash() == message.data) OnMakerHashingEnded(*maker);
            break;
        }
        case kNotifyDownloadComplete:
            if (CTask* task = g_taskManager->FindTask(message.data)) {
                if (IUiServices* ui = GetUiServices()) ui->NotifyTaskComplete(*task);
            }
            break;
        case kNotifyTracker:
            AppendEngineLog(message.lParam == 0 ? "Connected to a UDP helper tracker."
                                                : "The external address reported by a UDP "
                                                  "tracker changed.");
            break;
        default:
            break;
    }
}
