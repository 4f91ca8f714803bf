#pragma once
// The folder chooser's rules without its window: whether OK may be pressed
// for a folder, the status line, and where the chooser starts. No GUI header.
#include <string>

// With a check name, OK is allowed only when folder/name, or else
// folder/name + ".vn!" (the unfinished file), exists and is a folder exactly
// when checkIsFolder says so. Without one there is nothing to check.
bool FolderCheckAllowsOk(const std::string& folder, const std::string& checkName,
                         bool checkIsFolder);

// The status line: the path, or its first 35 characters (not bytes) and
// "..." when it is longer.
std::string FolderStatusText(const std::string& path);

// The folder itself when it exists, else its nearest existing parent ("/"
// at worst; "" for an empty path).
std::string NearestExistingFolder(const std::string& path);
