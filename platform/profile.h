#pragma once
// The profile folder: where the program keeps its settings, download list,
// torrents, status files, rules, language files and favourites. It stands
// where the original program used its own install folder.
#include <string>

namespace platform {

// The relative layout inside the profile folder.
inline constexpr const char kSettingsFileName[] = "Halvern.xml";
inline constexpr const char kDownloadsFileName[] = "Downloads.xml";
inline constexpr const char kTorrentsFolderName[] = "Torrents";
inline constexpr const char kStatusFolderName[] = "Status";
inline constexpr const char kRulesFolderName[] = "rules";
inline constexpr const char kLangFolderName[] = "lang";
inline constexpr const char kFavFolderName[] = "fav";

// $HALVERN_HOME when set and not empty, else $XDG_DATA_HOME/halvern when that
// is an absolute path, else ~/.local/share/halvern. Absolute, without a
// trailing "/". Read from the environment at every call; nothing is created.
// Empty when no home folder can be found.
std::string ResolveProfileDirectory();

// ResolveProfileDirectory, created with its parents when missing. Empty when
// it cannot be resolved or created.
std::string ProfileDirectory();

// The user's download folder: the desktop's own (XDG_DOWNLOAD_DIR of
// user-dirs.dirs, as glib reads it), else ~/Downloads. Nothing is created.
std::string UserDownloadDirectory();
// The rule on its own: the desktop's folder when it is an absolute path, else
// home + "/Downloads"; empty when there is neither.
std::string ChooseDownloadDirectory(const char* desktopFolder, const std::string& home);

// ProfileDirectory() + "/" + relative (the profile folder alone when empty).
std::string ProfilePath(const std::string& relative);

}  // namespace platform
