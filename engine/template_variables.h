#pragma once
// Texts with variables: "${NAME}" is replaced by a figure of one task
// ("T_..." names, from a TaskSnapshot), of the engine as a whole ("G_...")
// or by a setting ("O_..."). Unknown names, names shorter than 3 characters
// and, while the core object does not exist, every global and option name
// expand to the empty text. Also the main window's title and the tray's
// status texts built from them. Engine thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TaskSnapshot;

// The engine-wide figures the "G_" variables show, read at each expansion.
enum class GlobalFigure : int32_t {
    kTaskCount,      // live task objects, the maker's included
    kActivePeers,    // peer objects taken from the peer pool
    kPeerSockets,    // peer-link sockets taken from their pool
    kHttpSockets,    // HTTP sockets taken from their pool
    kTcpActive,      // established connections
    kTcpConnecting,  // connects in progress
    kTcpPending,     // sockets waiting in the three connect queues
    kDownloadRate,   // global rates, bytes per second
    kUploadRate,
    kUploadSlotsKept,  // the slot auto-tuner
    kUploadSlotsMax,
    kConnectedPeersKept,
    kConnectedPeersMax,
    kLanIp,  // IPv4 in network order
    kWanIp,
    kTotalDownload,  // all-time totals: setting plus this run's meter
    kTotalUpload,
    kAvailablePhysicalMemory,
    kPageBufferBytes,
    kCacheBytes,
    kCacheReadRequests,  // disk-cache meters: byte totals ...
    kCacheWriteRequests,
    kCacheDiskReads,
    kCacheDiskWrites,
    kCacheReadRequestRate,  // ... and their rates in bytes per second
    kCacheWriteRequestRate,
    kCacheDiskReadRate,
    kCacheDiskWriteRate,
};

// Where the global figures come from: the running engine by default; tests
// install their own.
class ITemplateGlobals {
public:
    virtual ~ITemplateGlobals() = default;
    // The core object exists; without it no global or option name expands.
    virtual bool IsAvailable() = 0;
    virtual int64_t Read(GlobalFigure figure) = 0;
};
// nullptr restores the engine's own source.
void SetTemplateGlobals(ITemplateGlobals* source);

// The value of one variable name ("T_SIZE_AUTO", "G_LAN_IP" ...).
std::string LookupTaskVariable(const std::string& name, const TaskSnapshot& snapshot);
std::string LookupGlobalVariable(const std::string& name);

// The text with "G_" and "O_" variables replaced; any other variable becomes
// empty. A "${" without a "}" after it is kept with the rest of the text.
std::string ExpandTemplate(const std::string& text);
// The same with "T_" variables taken from the snapshot.
std::string ExpandTaskTemplate(const std::string& text, const TaskSnapshot& snapshot);

// "Halvern 1.1 - " and the expanded caption text.
std::string FormatMainWindowTitle();
// The expanded caption text alone (the tray balloon's title).
std::string FormatStatusText();
// One line per task of `shown` (the ids of the list the user sees, in its
// order) that is neither stopped nor queued:
// "[progress] [what it does] name\r\n".
std::string FormatTrayTaskList(const std::vector<std::string>& shown);

// The name itself when it has at most maxChars characters, else its first
// maxChars characters and "...". Characters are UTF-8 sequences, so a name
// is never cut inside one; a stray byte counts as one character.
std::string CutDisplayName(std::string_view name, size_t maxChars);
