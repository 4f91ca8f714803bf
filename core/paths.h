#pragma once
// Paths, folders and whole files. Paths are UTF-8 byte strings joined with
// "/". Every function takes its arguments by value and keeps no state;
// failures are results (false, 0, -1 or an unchanged input), reported only
// where a function says so.
//
// Only "/" separates: on Linux "\" is an ordinary byte of a file name, and a
// local name containing one must survive splitting. Names from outside, where
// "\" may mean a separator, go through the sanitiser (core/path_sanitizer.h).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/atomic_file.h"

// Splitting and joining.

// Splits at the last "/". The root stays with the folder, as a drive root
// does elsewhere: "/a.txt" gives "/" and "a.txt", "/" gives "/" and an empty
// name, "a.txt" no folder. An empty path leaves both outputs as they were.
void SplitPath(const std::string& path, std::string& directory, std::string& name);
std::string GetDirectoryPart(const std::string& path);
std::string GetFileNamePart(const std::string& path);
// Removes one trailing "/" unless the path is empty or the root "/".
std::string StripTrailingSlash(const std::string& path);
// directory + "/" + name, with no "/" added when either is empty, the
// directory ends with "/" or the name begins with one.
std::string JoinPath(const std::string& directory, const std::string& name);
// The absolute path: relative to the working folder, "." and ".." and
// repeated "/" resolved by text alone (no symbolic links followed); a
// trailing "/" is kept. The path unchanged when it is empty or the working
// folder cannot be read.
std::string GetFullPath(const std::string& path);
// The extension of the name without its dot; empty when there is none.
std::string GetFileExtension(const std::string& path);
// The mount point of the volume holding the path (or its nearest existing
// parent); empty when none of it exists.
std::string GetVolumeRoot(const std::string& path);

// Well-known folders.

// The running program's file (from /proc/self/exe); empty on failure.
std::string GetModulePath();
// The profile folder (platform/profile.h); it holds the settings file, the
// language and rules files and the status and torrent folders.
std::string GetProgramDirectory();
// Creates a new, empty, unpredictably named file in $TMPDIR (else /tmp) and
// returns its full path; empty on failure.
std::string MakeTempFileName();

// Existence and metadata.

bool DirectoryExists(const std::string& path);
// True for an existing entry that is not a folder.
bool FileExists(const std::string& path);
// 0 when the file is not found.
uint64_t GetFileSize64(const std::string& path);
// Last modification time; 0 when the status cannot be read.
time_t GetFileModifiedTime(const std::string& path);
// Bytes available to the caller on the volume of the path (or of its nearest
// existing parent, so a folder about to be made can be asked about); -1 on
// failure.
int64_t GetDiskFreeSpace64(const std::string& path);
// Kept for callers; there is no volume whose type decides anything here.
bool IsNtfsVolume(const std::string& path);
// False where a single file cannot pass 4 GiB (FAT volumes); true otherwise,
// also when the volume cannot be asked.
bool VolumeAllowsFilesOver4GB(const std::string& path);
// The logical sector size of the volume's block device, else its file-system
// block size, else 512; 0 when the volume cannot be asked at all.
int32_t GetSectorSize(const std::string& path);

// Whole files (true on success).

// Replaces the file's content, atomically (platform/atomic_file.h).
bool WriteBufferToFile(const std::string& path, const void* data, size_t length);
bool WriteStringToFile(const std::string& path, const std::string& bytes);
// Reads the whole regular file, at most maxBytes; out is unchanged on
// failure. A file refused for what it is (a device, FIFO or socket, or too
// large) is named in the engine log.
bool ReadFileToString(const std::string& path, std::string& out,
                      size_t maxBytes = platform::kDefaultReadCap,
                      platform::ReadRefusal* why = nullptr);
bool DeleteFileSafe(const std::string& path);
// Copies a file to a new name; false (nothing written) when the target exists
// or when either side fails. A link at the target is never followed.
bool CopyFileNoReplace(const std::string& from, const std::string& to);

// Folders (true on success).

// Creates the one folder StripTrailingSlash(path); false when it exists
// already or cannot be made.
bool CreateDirectorySafe(const std::string& path);
// Removes an empty folder.
bool RemoveDirectorySafe(const std::string& path);
// Creates the folder and every missing parent, top first. True only when the
// last folder was made by this call (so false when it existed already).
bool CreateDirectoryTree(const std::string& path);
// The same walk over the relative path only, each step below base; base
// itself is never created.
bool CreateDirectoryTreeBelow(const std::string& base, const std::string& relativePath);
// Creates the folders of a file's relative path below base; true at once
// for a file directly in base.
bool CreateDirectoryOfFile(const std::string& base, const std::string& relativeFilePath);

// True when path lies in base or is base itself. Both are made absolute and
// the symbolic links of their existing parts resolved; the comparison goes by
// whole components, so "/Down" does not contain "/Downloads/x".
bool IsPathInside(const std::string& path, const std::string& base);
// As IsPathInside, but base itself does not count: what a file may be.
bool IsPathBelow(const std::string& path, const std::string& base);
// As IsPathBelow, with base resolved already (CanonicalizeExistingPrefix):
// many paths checked against one folder resolve it once.
bool IsPathBelowResolved(const std::string& path, const std::string& resolvedBase);

// True when path itself is a symbolic link whose target (resolved; a dangling
// one counts too) does not lie below the folder the link sits in.
bool IsLinkLeadingOut(const std::string& path);

// The canonical form of a path that may not exist yet: absolute, with the
// symbolic links of its longest existing prefix resolved and "." and ".."
// of the rest resolved by text. False when the existing prefix cannot be
// resolved, or when it ends at a dangling link (whatever lies behind it
// could be anywhere).
bool CanonicalizeExistingPrefix(const std::string& path, std::string& out);
