/*
 * Turns notices from the engine into actions on the engine thread's objects: starting the next
 * hash check, telling the user interface of a finished task, or writing a log line.
 * HandleEngineNotify picks one handler by the notice's type, and the two FormatTrackerNotice
 * overloads only build text. The handlers find their objects through globals that may already be
 * null.
 */
#include "engine/engine_notify.h"

#include <cstdio>
#include <ctime>

#include "core/engine_log.h"
#include "core/language.h"
#include "engine/maker_task.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/ui_services.h"
#include "engine/web_job.h"

namespace {

// Joins several lambdas into one object with an overload for each. std::visit needs a match for
// every alternative, so a new kind of notice without a handler fails to compile.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

std::string FormatTrackerNotice(const HelperTrackerConnected&, time_t now,
                                const std::string& languageCode) {
    const bool chinese = languageCode == "zh_cn";
    std::string line = chinese ? "\xE5\xB7\xB2\xE6\x88\x90\xE5\x8A\x9F\xE8\xBF\x9E\xE6\x8E\xA5"
                                 "\xE5\x86\x85\xE7\xBD\x91\xE4\xBA\x92\xE8\x81\x94\xE6\x9C\x8D"
                                 "\xE5\x8A\xA1\xE5\x99\xA8\xEF\xBC\x8C\xE4\xBA\x8E "
                               : "Connected to UDP helper tracker on ";
    struct tm local {};
    // Uses the caller's buffer, not the shared one of localtime.
    localtime_r(&now, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return line + stamp;
}

std::string FormatTrackerNotice(const WanAddressChanged& notice) {
    return "UDP tracker report: WAN IP = " + notice.address;
}

void HandleEngineNotify(const EngineNotice& notice) {
    // After the engine has gone a notice finds nothing to act on, but a
    // fetched torrent's file is still the receiver's to delete.
    std::visit(Overloaded{
                   [](const HashCheckEnded& ended) {
                       if (!g_taskManager) return;
                       // The next check is started first, whether or not the one that ended
                       // belonged to the maker task.
                       g_taskManager->RunNextHashCheck();
                       CTask* maker = g_taskManager->GetMakerTask();
                       if (maker && maker->GetInfoHash() == ended.infoHash) {
                           OnMakerHashingEnded(*maker);
                       }
                   },
                   [](const DownloadComplete& complete) {
                       // The task is looked up again by its hash, as it may have been deleted
                       // since the notice was sent; then nothing is shown.
                       CTask* task =
                           g_taskManager ? g_taskManager->FindTask(complete.infoHash) : nullptr;
                       IUiServices* ui = GetUiServices();
                       if (task && ui) ui->NotifyTaskComplete(task->GetInfoHash());
                   },
                   [](const HelperTrackerConnected& connected) {
                       if (!g_taskManager) return;
                       // Without a language object the code is empty, which selects the English
                       // text.
                       AppendEngineLog(FormatTrackerNotice(
                           connected, time(nullptr), g_language ? g_language->GetCode() : ""));
                   },
                   [](const WanAddressChanged& changed) {
                       if (g_taskManager) AppendEngineLog(FormatTrackerNotice(changed));
                   },
                   [](const OpenTorrentFile& open) { HandleOpenTorrentFile(open.path); },
               },
               notice);
}
