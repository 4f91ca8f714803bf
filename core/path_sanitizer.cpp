/*
 * Reduces names from outside to relative paths joined with "/". Both SanitizeRelativePath
 * overloads build a list of views for JoinSanitized, which drops dot names before
 * SanitizePathComponent sees them. The placeholder for such names therefore appears only when a
 * component is sanitised directly.
 */
#include "core/path_sanitizer.h"

namespace {

constexpr char kReplacement = '_';
// An extension up to this long survives shortening ("name.mkv" stays a video).
constexpr size_t kMaxKeptExtension = 32;

bool IsContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The first n bytes of text, less a UTF-8 character cut in two.
std::string_view CutAtCharacter(std::string_view text, size_t n) {
    // Past this check text[n] exists and is the first byte dropped. While it is a continuation
    // byte the cut would split a character, so n moves back to the lead byte.
    if (text.size() <= n) return text;
    while (n > 0 && IsContinuationByte(static_cast<unsigned char>(text[n]))) --n;
    return text.substr(0, n);
}

bool IsDotName(std::string_view s) {
    return s.empty() || s == "." || s == "..";
}

bool JoinSanitized(const std::vector<std::string_view>& parts, std::string& out) {
    std::string joined;
    for (std::string_view part : parts) {
        if (IsDotName(part)) continue;
        if (!joined.empty()) joined += '/';
        joined += SanitizePathComponent(part);
    }
    if (joined.empty()) return false;
    out = std::move(joined);
    return true;
}

}  // namespace

std::string SanitizePathComponent(std::string_view component) {
    if (IsDotName(component)) return kPlaceholderComponent;
    std::string name(component);
    for (char& c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') c = kReplacement;
    }
    if (name.size() > kMaxComponentBytes) {
        const size_t dot = name.find_last_of('.');
        std::string_view ext;
        // A leading dot starts no extension. For 300 bytes ending in ".mkv" the stem is cut to at
        // most 251.
        if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) {
            ext = std::string_view(name).substr(dot);
        }
        const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
        name =
            std::string(CutAtCharacter(stem, kMaxComponentBytes - ext.size())) + std::string(ext);
    }
    if (IsDotName(name)) return kPlaceholderComponent;
    return name;
}

bool SanitizeRelativePath(std::string_view path, std::string& out) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Running to i == size pushes the last part too; "a//b" gives "a", "" and "b".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return JoinSanitized(parts, out);
}

bool SanitizeRelativePath(const std::vector<std::string>& components, std::string& out) {
    // The views borrow from components, which outlives the call.
    std::vector<std::string_view> parts(components.begin(), components.end());
    return JoinSanitized(parts, out);
}
