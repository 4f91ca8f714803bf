#pragma once
// The torrent maker as the program asks it: the sheet is asked of the
// windows (IFlowWindows), the engine makes (engine/maker_task.h
// StartTorrentMaker, the progress on the maker task) and hands the made
// torrent to the add flow as its own way in: silent, paused, seeding from its
// source. User-interface thread only.
#include <string>

struct CommandLineRequest;

// The maker sheet for a source and target (either may be empty); false
// without an engine or windows, and while a make is hashing.
bool RequestMakeTorrent(const std::string& source, const std::string& target);

// This start's command line once the engine runs: the maker for -m, else the
// file to the add flow; nothing without a file.
void ExecuteCommandLine(const CommandLineRequest& request);
