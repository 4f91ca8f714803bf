/*
 * Turns text with ${NAME} placeholders into display text and builds the caption, window title and
 * tray list. Expand cuts out each name and asks the lookup functions, which choose a table by the
 * name's prefix: T_ reads a task snapshot, G_ reads a figure through ITemplateGlobals, O_ reads a
 * setting. The G_ and O_ lookups share one replaceable source pointer, which at first points to
 * the running engine. A name that no table knows becomes empty text. The tray list does not use
 * templates but reads live tasks, sharing the rate and name-cutting helpers.
 */
#include "engine/template_variables.h"

#include <functional>
#include <unordered_map>

#include "core/encoding.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/engine.h"
#include "engine/slot_auto_tuner.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_snapshot.h"
#include "net/connection_manager.h"
#include "net/http_header_socket.h"
#include "net/local_address.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "platform/virtual_memory.h"
#include "storage/disk_cache.h"
#include "storage/page_buffer.h"

namespace {

// Divides the cache's request and disk counters, so templates show blocks. CacheRate divides by
// the same amount in two steps, 16 and then 1024, so a change here must be made there too.
constexpr int64_t kCacheBlock = 16384;

// The figures of the running engine.
class CEngineGlobals : public ITemplateGlobals {
public:
    // The lookups ask this before any G_ or O_ name, so without an engine those placeholders
    // become empty text instead of zeros.
    bool IsAvailable() override { return g_engineCore != nullptr; }

    int64_t Read(GlobalFigure f) override {
        // Each of these pointers can be null while the engine exists, so each case that uses one
        // falls back to 0. They are fetched anew on every read and never kept.
        CConnectionManager* cm = GetConnectionManager();
        CLocalAddress* local = GetLocalAddress();
        CSlotAutoTuner* tuner = g_slotAutoTuner;
        switch (f) {
            case GlobalFigure::kTaskCount:
                return CTask::GetLiveCount();
            case GlobalFigure::kActivePeers:
                return int64_t(CPeer::Pool().GetHandedOut());
            case GlobalFigure::kPeerSockets:
                return int64_t(CPeerLink::Pool().GetHandedOut());
            case GlobalFigure::kHttpSockets:
                return int64_t(CHttpHeaderSocket::Pool().GetHandedOut());
            case GlobalFigure::kTcpActive:
                return cm ? int64_t(cm->GetConnectedLinks().size()) : 0;
            case GlobalFigure::kTcpConnecting:
                return cm ? cm->m_connectingCount : 0;
            case GlobalFigure::kTcpPending:
                return cm ? int64_t(cm->GetQueuedConnectCount()) : 0;
            case GlobalFigure::kDownloadRate:
                // The shown rates come from the "shown" meters, while the totals further down use
                // the plain download and upload meters. The two pairs are separate objects and
                // can't be swapped freely.
                return cm ? cm->m_shownDownloadMeter.GetRate() : 0;
            case GlobalFigure::kUploadRate:
                return cm ? cm->m_shownUploadMeter.GetRate() : 0;
            case GlobalFigure::kUploadSlotsKept:
                return tuner ? tuner->uploadSlotsKept : 0;
            case GlobalFigure::kUploadSlotsMax:
                return tuner ? tuner->uploadSlotsMax : 0;
            case GlobalFigure::kConnectedPeersKept:
                return tuner ? tuner->connectedPeersKept : 0;
            case GlobalFigure::kConnectedPeersMax:
                return tuner ? tuner->connectedPeersMax : 0;
            case GlobalFigure::kLanIp:
                return local ? local->GetLocalIp() : 0;
            case GlobalFigure::kWanIp:
                return local ? local->GetReportedIp() : 0;
            case GlobalFigure::kTotalDownload:
                // The stored total plus what the connection manager's meter has counted. With 5000
                // bytes in the setting and 200 on the meter this gives 5200; without a connection
                // manager only the stored part remains.
                return SettingInt64<Setting::TotalDownload>() +
                       (cm ? int64_t(cm->m_downloadMeter.GetTotal()) : 0);
            case GlobalFigure::kTotalUpload:
                return SettingInt64<Setting::TotalUpload>() +
                       (cm ? int64_t(cm->m_uploadMeter.GetTotal()) : 0);
            case GlobalFigure::kAvailablePhysicalMemory: {
                platform::MemoryStatus memory;
                platform::GetMemoryStatus(memory);
                return int64_t(memory.availablePhysical);
            }
            case GlobalFigure::kPageBufferBytes:
                return CPageBuffer::GetTotalBytes();
            case GlobalFigure::kCacheBytes:
                return CDiskCache::GetCachedBytes();
            default:
                // Figures not handled above are taken to be cache counters, so the counters are
                // fetched for these alone. A new GlobalFigure without a case in either switch
                // reads as 0.
                return ReadCache(f, CDiskCache::GetCounters());
        }
    }

private:
    static int64_t ReadCache(GlobalFigure f, const DiskCacheCounters& c) {
        switch (f) {
            case GlobalFigure::kCacheReadRequests:
                return int64_t(c.readRequests);
            case GlobalFigure::kCacheWriteRequests:
                return int64_t(c.writeRequests);
            case GlobalFigure::kCacheDiskReads:
                return int64_t(c.diskReads);
            case GlobalFigure::kCacheDiskWrites:
                return int64_t(c.diskWrites);
            case GlobalFigure::kCacheReadRequestRate:
                return c.readRequestRate;
            case GlobalFigure::kCacheWriteRequestRate:
                return c.writeRequestRate;
            case GlobalFigure::kCacheDiskReadRate:
                return c.diskReadRate;
            case GlobalFigure::kCacheDiskWriteRate:
                return c.diskWriteRate;
            default:
                return 0;
        }
    }
};

CEngineGlobals g_engineGlobals;
ITemplateGlobals* g_templateGlobals = &g_engineGlobals;

// Whole units of 1024, with the remainder dropped by the integer division: 1535 gives "1" and 1023
// gives "0".
std::string Kb(int64_t rate) {
    return Int64ToString(rate / 1024);
}

using TaskVariable = std::function<std::string(const TaskSnapshot&)>;

// Maps each T_ name to a function that formats one snapshot field. The functions capture nothing
// and get the snapshot on each call, so one table serves all tasks.
const std::unordered_map<std::string, TaskVariable>& TaskTable() {
    using S = const TaskSnapshot&;
    // Built on the first call and kept for the rest of the run. Names ending in _AUTO go through
    // FormatByteSize, while their _BYTE partners print the same field as a plain number.
    static const std::unordered_map<std::string, TaskVariable> table = {
        {"T_TORRENTFILE", [](S s) { return s.TorrentFile; }},
        {"T_DISP_NAME", [](S s) { return s.ShowName; }},
        {"T_COMMENT", [](S s) { return s.Comment; }},
        {"T_SAVE_LOCATION", [](S s) { return s.SaveLocation; }},
        {"T_TRACKER_DUMP", [](S s) { return s.TrackerDump; }},
        {"T_TRACKER_STATUS", [](S s) { return s.TrackerStatus; }},
        {"T_INFOHASH", [](S s) { return HexEncode(s.InfoHash); }},
        {"T_SIZE_AUTO", [](S s) { return FormatByteSize(s.TotalSize); }},
        {"T_SIZE_BYTE", [](S s) { return Int64ToString(s.TotalSize); }},
        {"T_SEL_SIZE_AUTO", [](S s) { return FormatByteSize(s.SelectedSize); }},
        {"T_SEL_SIZE_BYTE", [](S s) { return Int64ToString(s.SelectedSize); }},
        {"T_PIECE_SIZE_AUTO", [](S s) { return FormatByteSize(s.PieceSize); }},
        {"T_PIECE_SIZE_BYTE", [](S s) { return IntToString(s.PieceSize); }},
        {"T_PROGRESS_PERCENT", [](S s) { return FormatPermille(s.Progress); }},
        {"T_COMPLETE_PERCENT", [](S s) { return FormatPermille(s.CompletePermille); }},
        {"T_LEFT_SIZE_AUTO", [](S s) { return FormatByteSize(s.LeftBytes); }},
        {"T_LEFT_SIZE_BYTE", [](S s) { return Int64ToString(s.LeftBytes); }},
        {"T_TOTAL_PIECES", [](S s) { return IntToString(s.TotalPieces); }},
        {"T_LEFT_PIECES", [](S s) { return IntToString(s.LeftPieces); }},
        {"T_TIME_ELAPSED", [](S s) { return FormatDuration(s.TimeElapsed); }},
        {"T_TIME_DL_ELAPSED", [](S s) { return FormatDuration(s.TimeDlElapsed); }},
        {"T_DOWNLOAD_RATE_KB", [](S s) { return Kb(s.DownloadRate); }},
        {"T_UPLOAD_RATE_KB", [](S s) { return Kb(s.UploadRate); }},
        {"T_DOWNLOAD_SLOTS", [](S s) { return IntToString(s.DownloadSlots); }},
        {"T_UPLOAD_SLOTS", [](S s) { return IntToString(s.UploadSlots); }},
        {"T_CONNECTING_PEERS", [](S s) { return IntToString(s.ConnectingPeers); }},
        {"T_CONNECTED_PEERS", [](S s) { return IntToString(s.ConnectedPeers); }},
        {"T_CONNECTED_SEEDS", [](S s) { return IntToString(s.ConnectedSeeds); }},
        {"T_MAX_CONNECTED_PEERS", [](S s) { return IntToString(s.MaxConnectedPeers); }},
        {"T_MAX_CONNECTED_SEEDS", [](S s) { return IntToString(s.MaxConnectedSeeds); }},
        {"T_DOWNLOADED_AUTO", [](S s) { return FormatByteSize(s.Downloaded); }},
        {"T_DOWNLOADED_BYTE", [](S s) { return Int64ToString(s.Downloaded); }},
        {"T_UPLOADED_AUTO", [](S s) { return FormatByteSize(s.Uploaded); }},
        {"T_UPLOADED_BYTE", [](S s) { return Int64ToString(s.Uploaded); }},
        {"T_RUBBISH_AUTO", [](S s) { return FormatByteSize(s.Rubbish); }},
        {"T_RUBBISH_BYTE", [](S s) { return Int64ToString(s.Rubbish); }},
        {"T_ALL_DOWNLOADED_AUTO", [](S s) { return FormatByteSize(s.AllDownloaded); }},
        {"T_ALL_DOWNLOADED_BYTE", [](S s) { return Int64ToString(s.AllDownloaded); }},
        {"T_ALL_UPLOADED_AUTO", [](S s) { return FormatByteSize(s.AllUploaded); }},
        {"T_ALL_UPLOADED_BYTE", [](S s) { return Int64ToString(s.AllUploaded); }},
        {"T_ALL_RUBBISH_AUTO", [](S s) { return FormatByteSize(s.AllRubbish); }},
        {"T_ALL_RUBBISH_BYTE", [](S s) { return Int64ToString(s.AllRubbish); }},
        {"T_AVERAGE_UPLOAD_RATE_KB", [](S s) { return Kb(s.AverageUploadRate); }},
        {"T_AVERAGE_DOWNLOAD_RATE_KB", [](S s) { return Kb(s.AverageDownloadRate); }},
    };
    return table;
}

using GlobalVariable = std::function<std::string(ITemplateGlobals&)>;

std::string CacheCount(ITemplateGlobals& g, GlobalFigure f) {
    // Integer division, so a block that isn't full yet does not count: 40000 bytes show as 2.
    return Int64ToString(g.Read(f) / kCacheBlock);
}

// Blocks per second, to one decimal.
std::string CacheRate(ITemplateGlobals& g, GlobalFigure f) {
    // Dividing by 16 and then by 1024 gives blocks of 16384 bytes. A rate of 40960 becomes 2560,
    // then 2.5. The first division is on integers and drops a remainder below 16, far too small to
    // show in one decimal.
    return FormatOneDecimal(float(g.Read(f) / 16) * (1.0f / 1024.0f));
}

// Per mille of the requests the cache served without the disk.
std::string CacheHit(ITemplateGlobals& g, GlobalFigure requests, GlobalFigure disk) {
    // Both counters are cut to whole blocks before they are compared, so the ratio matches the
    // counts shown by CacheCount.
    const int64_t r = g.Read(requests) / kCacheBlock;
    const int64_t d = g.Read(disk) / kCacheBlock;
    // With 200 blocks requested and 50 taken to the disk, (200 - 50) * 1000 / 200 gives 750 per
    // mille. The zero test must look at the block count, not the raw counter: less than one block
    // of requests also gives r == 0 and would divide by zero.
    return FormatPermille(r == 0 ? 0 : int32_t((r - d) * 1000 / r));
}

// Maps each G_ name to a function that reads its figure from the source passed in. As the source
// is an argument and not captured, the table stays valid when SetTemplateGlobals replaces it.
const std::unordered_map<std::string, GlobalVariable>& GlobalTable() {
    using G = ITemplateGlobals&;
    using F = GlobalFigure;
    // These builders each return a formatter for one figure. The inner lambda must capture f by
    // value, because it lives on in the static table long after the builder's parameter is gone.
    auto number = [](F f) { return [f](G g) { return Int64ToString(g.Read(f)); }; };
    auto kb = [](F f) { return [f](G g) { return Kb(g.Read(f)); }; };
    auto size = [](F f) { return [f](G g) { return FormatByteSize(g.Read(f)); }; };
    // Read returns every figure as int64_t. The cast keeps the low 32 bits, so an address that was
    // widened as a negative number still comes out as the same four bytes.
    auto ip = [](F f) { return [f](G g) { return Ipv4ToString(uint32_t(g.Read(f))); }; };
    auto count = [](F f) { return [f](G g) { return CacheCount(g, f); }; };
    auto rate = [](F f) { return [f](G g) { return CacheRate(g, f); }; };
    static const std::unordered_map<std::string, GlobalVariable> table = {
        {"G_COUNT_TORRENT", number(F::kTaskCount)},
        {"G_COUNT_PEER", [](G) { return std::string("0"); }},
        {"G_COUNT_ACTIVEPEER", number(F::kActivePeers)},
        {"G_COUNT_PEERSOCKET", number(F::kPeerSockets)},
        {"G_COUNT_HTTPSOCKET", number(F::kHttpSockets)},
        {"G_COUNT_TCP_ACTIVE", number(F::kTcpActive)},
        {"G_COUNT_TCP_CONNECTING", number(F::kTcpConnecting)},
        {"G_COUNT_TCP_PENDING", number(F::kTcpPending)},
        {"G_DOWNLOAD_RATE_KB", kb(F::kDownloadRate)},
        {"G_UPLOAD_RATE_KB", kb(F::kUploadRate)},
        {"G_UPLOAD_SLOTS_MIN", number(F::kUploadSlotsKept)},
        {"G_UPLOAD_SLOTS_MAX", number(F::kUploadSlotsMax)},
        {"G_CONN_PERTORRENT_SAT", number(F::kConnectedPeersKept)},
        {"G_CONN_PERTORRENT_MAX", number(F::kConnectedPeersMax)},
        {"G_LAN_IP", ip(F::kLanIp)},
        {"G_WAN_IP", ip(F::kWanIp)},
        {"G_TOTAL_DOWNLOAD_AUTO", size(F::kTotalDownload)},
        {"G_TOTAL_UPLOAD_AUTO", size(F::kTotalUpload)},
        {"G_AVAIL_PHYS_MEM_AUTO", size(F::kAvailablePhysicalMemory)},
        {"G_AVAIL_PHYS_MEM_BYTE", number(F::kAvailablePhysicalMemory)},
        {"G_DATA_MEMORY_SIZE_AUTO", size(F::kPageBufferBytes)},
        {"G_DATA_MEMORY_SIZE_BYTE", number(F::kPageBufferBytes)},
        {"G_CACHE_SIZE_AUTO", size(F::kCacheBytes)},
        {"G_CACHE_SIZE_BYTE", number(F::kCacheBytes)},
        {"G_CACHE_REQ_READ_COUNT", count(F::kCacheReadRequests)},
        {"G_CACHE_REQ_WRITE_COUNT", count(F::kCacheWriteRequests)},
        {"G_CACHE_DICK_READ_COUNT", count(F::kCacheDiskReads)},
        {"G_CACHE_DICK_WRITE_COUNT", count(F::kCacheDiskWrites)},
        {"G_CACHE_REQ_READ_RATE", rate(F::kCacheReadRequestRate)},
        {"G_CACHE_REQ_WRITE_RATE", rate(F::kCacheWriteRequestRate)},
        {"G_CACHE_DICK_READ_RATE", rate(F::kCacheDiskReadRate)},
        {"G_CACHE_DICK_WRITE_RATE", rate(F::kCacheDiskWriteRate)},
        {"G_CACHE_READ_HIT",
         [](G g) { return CacheHit(g, F::kCacheReadRequests, F::kCacheDiskReads); }},
        {"G_CACHE_WRITE_HIT",
         [](G g) { return CacheHit(g, F::kCacheWriteRequests, F::kCacheDiskWrites); }},
    };
    return table;
}

// The settings that templates may show. Any other setting is out of reach for an O_ name until it
// is added here, and the lookup prints the value as an integer.
const std::unordered_map<std::string, Setting>& OptionTable() {
    static const std::unordered_map<std::string, Setting> table = {
        {"O_CACHE_MIN_SIZE_MB", Setting::DiskCacheMinSizeMB},
        {"O_CACHE_MAX_SIZE_MB", Setting::DiskCacheMaxSizeMB},
        {"O_MIN_FREE_PHYS_MEM_MB", Setting::MinFreePhysMemMB},
    };
    return table;
}

bool HasPrefix(const std::string& name, const char* prefix) {
    // Expects a prefix of exactly two characters and at least one more after it, so a bare "G_"
    // does not match.
    return name.size() >= 3 && name.compare(0, 2, prefix) == 0;
}

// Replaces placeholders from left to right in a single pass. A null snapshot means that there is
// no task, so T_ names then expand to nothing.
std::string Expand(const std::string& text, const TaskSnapshot* snapshot) {
    std::string out;
    size_t pos = 0;
    while (true) {
        // For "a${G_X}b" the search finds open at 1 and close at 6, the name is "G_X", and the
        // scan goes on at 7 with "b".
        const size_t open = text.find("${", pos);
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        out.append(text, pos, open - pos);
        const size_t close = text.find('}', open + 2);
        if (close == std::string::npos) {
            // A "${" that is never closed is no placeholder: it and the rest of the text are
            // copied unchanged.
            out.append(text, open, std::string::npos);
            return out;
        }
        const std::string name = text.substr(open + 2, close - open - 2);
        out += snapshot ? LookupTaskVariable(name, *snapshot) : LookupGlobalVariable(name);
        // Continues after the brace in the source text, not in the output. A value that itself
        // contains "${", such as a torrent's comment, is therefore inserted as it is and never
        // expanded.
        pos = close + 1;
    }
}

// The length of the UTF-8 sequence that starts with this byte, when the
// bytes after it continue it; 1 for a stray byte.
size_t SequenceLength(std::string_view s, size_t i) {
    const auto lead = uint8_t(s[i]);
    // Lead bytes below 0xC2 are ASCII, continuation bytes or the overlong forms 0xC0 and 0xC1;
    // from 0xF5 on they lie beyond Unicode's range. Both groups count as one byte.
    const size_t n = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    // A sequence cut off by the end of the text counts as a single byte, which also keeps the loop
    // below from reading past the end.
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

}  // namespace

void SetTemplateGlobals(ITemplateGlobals* source) {
    // Only the pointer is kept, so the source must outlive its use here. Passing null goes back to
    // the engine's own figures.
    g_templateGlobals = source ? source : &g_engineGlobals;
}

std::string LookupTaskVariable(const std::string& name, const TaskSnapshot& snapshot) {
    if (HasPrefix(name, "T_")) {
        const auto& table = TaskTable();
        auto it = table.find(name);
        if (it != table.end()) return it->second(snapshot);
    }
    // Names other than known T_ ones go on to the global lookup, so a task template can mix in G_
    // and O_ names. An unknown T_ name ends there as empty text.
    return LookupGlobalVariable(name);
}

std::string LookupGlobalVariable(const std::string& name) {
    ITemplateGlobals& globals = *g_templateGlobals;
    if (HasPrefix(name, "G_")) {
        if (!globals.IsAvailable()) return {};
        const auto& table = GlobalTable();
        auto it = table.find(name);
        return it == table.end() ? std::string() : it->second(globals);
    }
    if (HasPrefix(name, "O_")) {
        if (!globals.IsAvailable()) return {};
        const auto& table = OptionTable();
        auto it = table.find(name);
        // The setting is read at every lookup, so a changed option shows the next time the text is
        // expanded.
        return it == table.end() ? std::string() : IntToString(ReadSettingInt(it->second));
    }
    return {};
}

std::string ExpandTemplate(const std::string& text) {
    return Expand(text, nullptr);
}

std::string ExpandTaskTemplate(const std::string& text, const TaskSnapshot& snapshot) {
    return Expand(text, &snapshot);
}

std::string FormatStatusText() {
    // The caption in the language texts is itself a template. It is expanded without a task, so
    // only G_ and O_ names have a value in it.
    return ExpandTemplate(LanguageText(TextKey::MainWindow_Caption));
}

std::string FormatMainWindowTitle() {
    return "Halvern 1.1 - " + FormatStatusText();
}

// Cuts after maxChars UTF-8 sequences, never inside one, so the result stays valid text if the
// name was. A combining mark counts as a character of its own.
std::string CutDisplayName(std::string_view name, size_t maxChars) {
    size_t i = 0;
    size_t chars = 0;
    while (i < name.size() && chars < maxChars) {
        // The step is at least 1 and never leads past the end, so the loop finishes even on
        // malformed bytes.
        i += SequenceLength(name, i);
        ++chars;
    }
    // The dots are added only when something was cut. With a limit of 17, a name of 17 characters
    // stays whole and one of 18 becomes 17 plus "...".
    if (i >= name.size()) return std::string(name);
    return std::string(name.substr(0, i)) + "...";
}

// Gives one line per task in the order of the ids passed in, leaving out ids that no longer have a
// task and tasks that are stopped or queued. Empty without a task manager.
std::string FormatTrayTaskList(const std::vector<std::string>& shown) {
    std::string out;
    if (!g_taskManager) return out;
    for (const std::string& id : shown) {
        CTask* task = g_taskManager->FindTask(id);
        if (!task) continue;
        const int32_t status = task->GetDisplayStatus();
        if (status == CTask::kShowStopped || status == CTask::kShowQueued) continue;
        ITaskPeers* peers = task->GetPeerManager();
        // A task may have no peer manager, in which case both rates are shown as 0.
        const int64_t down = peers ? peers->GetDownloadRate() : 0;
        const int64_t up = peers ? peers->GetUploadRate() : 0;
        out += Concat("[", FormatPermille(task->IsChatRoom() ? 0 : task->GetProgress()), "] [");
        switch (status) {
            case CTask::kShowConnecting:
                out += ">>>";
                break;
            case CTask::kShowNoPeers:
                out += "<->";
                break;
            case CTask::kShowDownloading:
                // Rates of 204800 down and 51200 up give "200/50 KB/s".
                out += Kb(down) + "/" + Kb(up) + " KB/s";
                break;
            case CTask::kShowSeeding:
                out += "UP:" + Kb(up) + " KB/s";
                break;
            case CTask::kShowPaused:
                out += "Paused";
                break;
            case CTask::kShowChecking:
                out += "Hashing";
                break;
            // A status without a case leaves the second pair of brackets empty, but the task keeps
            // its line.
            default:
                break;
        }
        out += "] " + CutDisplayName(task->GetShowName(), 17) + "\r\n";
    }
    return out;
}
