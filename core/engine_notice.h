#pragma once
// What the engine and its workers tell the main window: one notice type,
// posted to the main loop's notice sink (platform::CEventLoop::PostNotice) and
// handled there on the loop's thread (engine/engine_notify.h). Notices cross
// threads and may arrive after what they name is gone, so they carry ids (a
// task's info hash) and values, never pointers: a notice of a deleted task
// finds nothing and does nothing.
#include <string>
#include <variant>

namespace platform {
class CEventLoop;
}

// A hash check or a maker's hashing pass ended: the next queued check runs,
// and the maker's torrent is added when the task is the maker's.
struct HashCheckEnded {
    std::string infoHash;
};

// A task has all its wanted data: the windows tell the user.
struct DownloadComplete {
    std::string infoHash;
};

// A UDP helper tracker connected (a log line with the time).
struct HelperTrackerConnected {};

// The WAN address a UDP tracker reported changed (a log line). The address
// travels with the notice, dotted, so the line names the one reported even
// when a later report replaced it before the notice is handled.
struct WanAddressChanged {
    std::string address;
};

// A .torrent fetched from the web, to be added as NewTaskNoPrompt says. The
// receiver owns the temporary file and deletes it, also when it adds nothing.
struct OpenTorrentFile {
    std::string path;
};

using EngineNotice = std::variant<HashCheckEnded, DownloadComplete, HelperTrackerConnected,
                                  WanAddressChanged, OpenTorrentFile>;

// Posts to the loop's notice sink (any thread).
void PostEngineNotice(platform::CEventLoop& loop, EngineNotice notice);
// Posts to the main loop (any thread); false, with nothing posted, when no main
// loop is installed.
bool PostEngineNotice(EngineNotice notice);
