#include "engine/engine_notify.h"

#include <cstdio>
#include <ctime>

#include "core/engine_log.h"
#include "core/language.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/ui_services.h"

std::string FormatTrackerNotice(int64_t lParam, const std::string& wanAddress, time_t now,
                                const std::string& languageCode) {
    if (lParam != kTrackerHelperConnected) return "UDP tracker report: WAN IP = " + wanAddress;
    const bool chinese = languageCode == "zh_cn";
    std::string line = chinese ? "\xE5\xB7\xB2\xE6\x88\x90\xE5\x8A\x9F\xE8\xBF\x9E\xE6\x8E\xA5"
                                 "\xE5\x86\x85\xE7\xBD\x91\xE4\xBA\x92\xE8\x81\x94\xE6\x9C\x8D"
                                 "\xE5\x8A\xA1\xE5\x99\xA8\xEF\xBC\x8C\xE4\xBA\x8E "
                               : "Connected to UDP helper tracker on ";
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return line + stamp;
}

void HandleEngineNotify(const platform::Message& message) {
    if (message.code != kEngineNotifyMessage || !g_taskManager) return;
    switch (message.wParam) {
        case kNotifyHashCheckEnded: {
            g_taskManager->RunNextHashCheck();
            CTask* maker = g_taskManager->GetMakerTask();
            if (maker && maker->GetInfoHash() == message.data) OnMakerHashingEnded(*maker);
            break;
        }
        case kNotifyDownloadComplete:
            if (CTask* task = g_taskManager->FindTask(message.data)) {
                if (IUiServices* ui = GetUiServices()) ui->NotifyTaskComplete(task->GetInfoHash());
            }
            break;
        case kNotifyTracker:
            AppendEngineLog(FormatTrackerNotice(message.lParam, message.data, time(nullptr),
                                                g_language ? g_language->GetCode() : ""));
            break;
        default:
            break;
    }
}
