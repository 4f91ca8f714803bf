#pragma once
// Every way of opening a .torrent ends here: the task is made, its metainfo
// applied, a duplicate merged into the existing task, the property sheet
// shown unless silent, the task registered, its .torrent copied into the
// profile's torrent folder, the task started and the download list saved.
// Engine thread only.
#include <string>

struct AddTorrentOptions {
    std::string target;         // save location (a multi-file torrent's root); may be empty
    std::string torrentFolder;  // where the .torrent came from, for the sheet
    bool silent = false;        // no property sheet, no message boxes
    bool paused = false;        // add without starting
    bool seedOnly = false;      // with silent: the data is complete and verified
    // The file is a temporary copy (a fetched torrent, a hand-over from
    // another process): it is always copied into the torrent folder.
    bool temporary = false;
};

bool AddTorrentTask(const std::string& file, const AddTorrentOptions& options);

// Runs the maker sheet for a source; false while a make is hashing.
bool RequestMakeTorrent(const std::string& source, const std::string& target);

// The name a torrent copy gets in the torrent folder: "<show name>.torrent",
// else "<show name>[n].torrent" for the first n that is free. Relative to the
// profile folder; an unusable show name gives "Torrents/<n>.torrent".
std::string ChooseTorrentCopyName(const std::string& showName);
