#pragma once
// Names that come from outside (file names in torrents, paths in status files
// and download lists) become local paths only through here. The result never
// climbs out of, or jumps past, the folder it is joined to.
#include <string>
#include <string_view>
#include <vector>

// The name a component gets when nothing usable is left of it.
inline constexpr const char kPlaceholderComponent[] = "_";
// Longest component most Linux file systems accept, in bytes.
inline constexpr size_t kMaxComponentBytes = 255;

// One component, made safe: "/", "\", NUL and other control bytes become
// "_"; "", "." and ".." become the placeholder; a name longer than 255 bytes
// is cut at a UTF-8 character boundary, keeping a short extension. Other
// bytes, UTF-8 text included, are kept as they are.
std::string SanitizePathComponent(std::string_view component);

// A relative path from outside, split at "/" and "\": empty, "." and ".."
// components are dropped (so a leading "/" or "C:" gives no anchor: "C:"
// becomes a plain folder name), the others sanitised, and the result joined
// with "/". False when no component is left.
bool SanitizeRelativePath(std::string_view path, std::string& out);
// The same for a path already split into components (a torrent's path
// list); a "/" or "\" inside one component is replaced, not split.
bool SanitizeRelativePath(const std::vector<std::string>& components, std::string& out);
