/*
 * Stores and fetches named values in one XML file, loading it anew for each access. The typed
 * functions only convert to and from text; ReadEntry and WriteEntry do the file work. A write
 * changes the loaded document in memory and then saves it whole, so the other sections and entries
 * are carried over.
 */
#include "core/profile_document.h"

#include "core/paths.h"
#include "core/string_utils.h"
#include "core/xml_document.h"

namespace {

constexpr const char kRoot[] = "Profile";

std::string StorePath() {
    return JoinPath(GetProgramDirectory(), kProfileFileName);
}

// The names go into the query unescaped, so ReadEntry checks them with IsXmlName first. "Window"
// and "Left" give "//Profile[0]/Window[0]/Left[0]".
std::string EntryPath(const std::string& section, const std::string& entry) {
    return std::string("//") + kRoot + "[0]/" + section + "[0]/" + entry + "[0]";
}

// The stored text; false when the entry is missing.
bool ReadEntry(const std::string& section, const std::string& entry, std::string& text) {
    if (!IsXmlName(section) || !IsXmlName(entry)) return false;
    CXmlDocument doc;
    XmlNode node;
    if (!doc.Load(StorePath()) || !doc.SelectSingleNode(EntryPath(section, entry), node))
        return false;
    text.clear();
    XmlGetText(node, text);  // an empty element is an empty value
    return true;
}

bool WriteEntry(const std::string& section, const std::string& entry, const std::string& text) {
    if (!IsXmlName(section) || !IsXmlName(entry)) return false;
    const std::string path = StorePath();
    CXmlDocument doc;
    // An unreadable store starts afresh; the atomic write keeps the old file
    // whole until the new one is complete.
    if (!doc.Load(path) || doc.GetRootElement().name() != std::string(kRoot)) {
        if (!doc.LoadXml(std::string("<?xml version='1.0' ?><") + kRoot + "/>")) return false;
    }
    XmlNode root = doc.GetRootElement();
    XmlNode sectionNode = root.child(section.c_str());
    if (!sectionNode) sectionNode = root.append_child(section.c_str());
    // The old element goes first, otherwise each write would add another one of the same name. The
    // new one is appended, so a rewritten entry may change its place within the section.
    if (XmlNode old = sectionNode.child(entry.c_str())) sectionNode.remove_child(old);
    XmlNode element;
    // Saving comes last and only after a successful append, so a failure before it leaves the
    // stored file as it was.
    return doc.AppendTextElement(element, sectionNode, entry, text) && doc.SaveFormatted(path);
}

}  // namespace

bool WriteProfileText(const std::string& section, const std::string& entry,
                      const std::string& text) {
    return WriteEntry(section, entry, text);
}

bool WriteProfileInt64(const std::string& section, const std::string& entry, int64_t value) {
    return WriteEntry(section, entry, Int64ToString(value));
}

bool WriteProfileBool(const std::string& section, const std::string& entry, bool value) {
    return WriteEntry(section, entry, value ? "true" : "false");
}

std::string GetProfileText(const std::string& section, const std::string& entry,
                           const std::string& defaultText) {
    std::string text;
    // A stored empty text is returned as empty; only a failed read gives the default.
    return ReadEntry(section, entry, text) ? text : defaultText;
}

int64_t GetProfileInt64(const std::string& section, const std::string& entry,
                        int64_t defaultValue) {
    std::string text;
    // Unlike the text form, an empty element counts as unset here, so the default is used instead
    // of converting nothing to a number.
    if (!ReadEntry(section, entry, text) || text.empty()) return defaultValue;
    return StringToInt64(text);
}

bool GetProfileBool(const std::string& section, const std::string& entry, bool defaultValue) {
    std::string text;
    if (!ReadEntry(section, entry, text) || text.empty()) return defaultValue;
    // The comparison is exact, so a stored "True" or "1" reads as false whatever the default is.
    return text == "true";
}
