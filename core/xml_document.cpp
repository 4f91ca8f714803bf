/*
 * Loads, queries, edits and saves XML through pugixml. A load parses into a fresh document and
 * swaps it in once it proves to have exactly one root element. Queries turn zero-based paths into
 * XPath and hand out node handles, which the free functions read or change in place. A save
 * serialises the tree in the encoding its declaration node still names and passes the bytes to the
 * atomic writer. Handles die with the tree they came from, so a new load means a new query.
 */
#include "core/xml_document.h"

#include <cctype>
#include <cstring>
#include <new>

#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"

namespace {

// Comments and processing instructions are kept, so a node's first child is
// what the file says it is, and a user's comments survive a write-back.
constexpr unsigned kParseFlags =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi;

// Becomes the value of text nodes. The parse flags drop text that is white space alone, so these
// breaks vanish on the next load and do not pile up over repeated saves.
constexpr const char kLineBreak[] = "\r\n";

// Bytes from 0x80 up pass undecoded, so UTF-8 names are accepted. A colon is refused, which rules
// out prefixed names such as "a:b" in paths and new elements.
bool IsNameStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || std::isdigit(c) || c == '-' || c == '.';
}

std::string LowerAscii(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The encoding named by an 8-bit document's declaration; empty when none.
std::string DeclaredEncoding(const std::string& bytes) {
    // The declaration must come first. With a UTF-8 byte-order mark or white space in front the
    // result is empty, and ParseBytes reads the bytes as UTF-8.
    if (bytes.compare(0, 5, "<?xml") != 0) return {};
    const size_t end = bytes.find("?>");
    if (end == std::string::npos) return {};
    const std::string decl = bytes.substr(0, end);
    size_t pos = decl.find("encoding");
    if (pos == std::string::npos) return {};
    pos += 8;
    while (pos < decl.size() && std::isspace(static_cast<unsigned char>(decl[pos]))) ++pos;
    if (pos >= decl.size() || decl[pos] != '=') return {};
    ++pos;
    while (pos < decl.size() && std::isspace(static_cast<unsigned char>(decl[pos]))) ++pos;
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
    const size_t close = decl.find(decl[pos], pos + 1);
    if (close == std::string::npos) return {};
    return decl.substr(pos + 1, close - pos - 1);
}

// The Windows code page for an encoding name as XML declarations write it
// (the names the parser the files were made for understood); 0 when unknown.
uint32_t CodePageForEncodingName(const std::string& name) {
    const std::string n = LowerAscii(name);
    struct Alias {
        const char* name;
        uint32_t codePage;
    };
    static const Alias kAliases[] = {
        {"utf-8", 65001},
        {"utf8", 65001},
        {"us-ascii", 20127},
        {"ascii", 20127},
        {"utf-16", 1200},
        {"utf-16le", 1200},
        {"utf-16be", 1201},
        {"ucs-2", 1200},
        {"utf-32", 12000},
        {"latin1", 28591},
        {"shift_jis", 932},
        {"shift-jis", 932},
        {"sjis", 932},
        {"x-sjis", 932},
        {"windows-31j", 932},
        {"gb2312", 936},
        {"gbk", 936},
        {"x-gbk", 936},
        {"gb18030", 54936},
        {"big5", 950},
        {"big5-hkscs", 950},
        {"euc-kr", 949},
        {"ks_c_5601-1987", 949},
        {"euc-jp", 51932},
        {"iso-2022-jp", 50220},
        {"koi8-r", 20866},
        {"koi8-u", 21866},
        {"macintosh", 10000},
        {"x-mac-cyrillic", 10007},
        {"tis-620", 874},
        {"iso-8859-13", 28603},
        {"iso-8859-15", 28605},
    };
    // Whole names go first because the prefix rules below cannot resolve some of them:
    // "windows-31j" has a letter after its prefix, and "iso-8859-15" lies outside 1 to 9.
    for (const Alias& a : kAliases) {
        if (n == a.name) return a.codePage;
    }
    // Numbered families: windows-1252, cp1251, cp-866, ibm850, iso-8859-2.
    auto number = [&](const char* prefix) -> uint32_t {
        const size_t len = std::strlen(prefix);
        if (n.size() <= len || n.compare(0, len, prefix) != 0) return 0;
        uint32_t v = 0;
        for (size_t i = len; i < n.size(); ++i) {
            // The bound is tested before the multiplication, so v stays at or below 1000009 and
            // cannot overflow. A stray letter, as in "cp12a", refuses the name.
            if (!std::isdigit(static_cast<unsigned char>(n[i])) || v > 100000) return 0;
            v = v * 10 + uint32_t(n[i] - '0');
        }
        return v;
    };
    for (const char* prefix : {"windows-", "cp-", "cp", "ibm", "x-cp"}) {
        if (uint32_t v = number(prefix)) return v;
    }
    // "iso-8859-2" gives 28590 + 2 = 28592; parts 13 and 15 were already answered by the table.
    if (uint32_t v = number("iso-8859-"); v >= 1 && v <= 9) return 28590 + v;
    return 0;
}

bool IsWideCodePage(uint32_t codePage) {
    return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001;
}

// True for bytes that pugixml must detect itself: a byte-order mark, or the
// zero bytes of a UTF-16 or UTF-32 document.
bool LooksWide(const std::string& bytes) {
    if (bytes.size() >= 2 && ((uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) ||
                              (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)))
        return true;
    // Markup starts with ASCII characters, so a wide document shows a zero byte early: "<?" in
    // little-endian UTF-16 is 3C 00 3F 00.
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) {
        if (bytes[i] == '\0') return true;
    }
    return false;
}

// Appends pugixml's output, which arrives in pieces, to a string it does not own and that must
// outlive it.
class CStringWriter : public pugi::xml_writer {
public:
    explicit CStringWriter(std::string& out) : m_out(out) {}
    void write(const void* data, size_t size) override {
        m_out.append(static_cast<const char*>(data), size);
    }

private:
    std::string& m_out;
};

XmlNode FindDeclaration(const pugi::xml_document& doc) {
    for (XmlNode n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_declaration) return n;
        if (n.type() == pugi::node_element) break;
    }
    return {};
}

// The document's bytes in the encoding its declaration names.
bool EncodeDocument(const pugi::xml_document& doc, std::string& out) {
    out.clear();
    // Raw output adds no white space of its own, so the breaks SaveFormatted puts into the tree
    // are the ones that reach the file.
    const unsigned flags = pugi::format_raw;
    XmlNode decl = FindDeclaration(doc);
    const std::string name = decl ? decl.attribute("encoding").value() : "";
    const uint32_t codePage = name.empty() ? 65001 : CodePageForEncodingName(name);
    if (codePage == 0) return false;
    CStringWriter writer(out);
    // ASCII is written as UTF-8, and ParseBytes reads it the same way, so characters outside ASCII
    // survive a round trip.
    if (codePage == 65001 || codePage == 20127) {
        doc.save(writer, "", flags, pugi::encoding_utf8);
        return true;
    }
    if (IsWideCodePage(codePage)) {
        const pugi::xml_encoding enc = codePage == 1200    ? pugi::encoding_utf16_le
                                       : codePage == 1201  ? pugi::encoding_utf16_be
                                       : codePage == 12000 ? pugi::encoding_utf32_le
                                                           : pugi::encoding_utf32_be;
        // The byte-order mark lets LooksWide recognise the file on the next load. An 8-bit file
        // that declared utf-16 was read as UTF-8 but leaves here as real UTF-16.
        doc.save(writer, "", flags | pugi::format_write_bom, enc);
        return true;
    }
    std::string utf8;
    CStringWriter utf8Writer(utf8);
    doc.save(utf8Writer, "", flags, pugi::encoding_utf8);
    out = FromWideString(ToWideString(utf8, platform::kCodePageUtf8), codePage);
    // An empty result from a non-empty text counts as a failed conversion.
    return !out.empty() || utf8.empty();
}

// Puts a line break between every two adjacent pieces of markup below root,
// so each tag of the saved text starts a line. Text is never touched. A work
// list instead of recursion: a deeply nested file must not exhaust the stack.
void InsertLineBreaks(XmlNode root) {
    std::vector<XmlNode> work{root};
    while (!work.empty()) {
        XmlNode node = work.back();
        work.pop_back();
        const bool isElement = node.type() == pugi::node_element;
        XmlNode child = node.first_child();
        if (!child) continue;
        // An element holding one child element gets a break before that child and, further down,
        // one after it. The document node gets none at its ends.
        if (isElement && child.type() != pugi::node_pcdata)
            node.insert_child_before(pugi::node_pcdata, child).set_value(kLineBreak);
        for (; child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) work.push_back(child);
            // Taken before anything is inserted. The loop then steps onto the new break, which is
            // text and gets no break of its own, so the loop ends.
            const XmlNode next = child.next_sibling();
            const bool markupHere = child.type() != pugi::node_pcdata;
            if (next) {
                if (markupHere && next.type() != pugi::node_pcdata)
                    node.insert_child_after(pugi::node_pcdata, child).set_value(kLineBreak);
            } else if (isElement && markupHere) {
                node.append_child(pugi::node_pcdata).set_value(kLineBreak);
            }
        }
    }
}

}  // namespace

// Runs after a successful parse. Moving the new tree in invalidates the nodes handed out before;
// the constant true lets the loads chain it with &&.
bool CXmlDocument::Adopt(pugi::xml_document& fresh) {
    m_doc = std::move(fresh);
    m_loaded = true;
    m_lastError = XmlLoadError::None;
    return true;
}

namespace {

// Parses bytes into doc. With honourDeclaration the declared encoding is
// applied (files); otherwise the bytes are taken as UTF-8 (texts).
XmlLoadError ParseBytes(const std::string& bytes, bool honourDeclaration, pugi::xml_document& doc) {
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    std::string converted;
    const std::string* data = &bytes;
    if (honourDeclaration) {
        // Wide input is tested first because its declaration cannot be searched byte by byte;
        // pugixml then works out the exact encoding.
        if (LooksWide(bytes)) {
            encoding = pugi::encoding_auto;
        } else {
            const std::string declared = DeclaredEncoding(bytes);
            if (!declared.empty()) {
                const uint32_t codePage = CodePageForEncodingName(declared);
                if (codePage == 0) return XmlLoadError::BadEncoding;
                // An 8-bit file that claims a wide encoding is read as UTF-8,
                // as lenient parsers always did.
                if (codePage != 65001 && codePage != 20127 && !IsWideCodePage(codePage)) {
                    // The bytes become UTF-8 here, but the declaration node keeps the old name.
                    // EncodeDocument reads it there, so a file declared as gbk is written back as
                    // gbk.
                    converted = ConvertToAnsi(bytes, codePage);
                    if (converted.empty() && !bytes.empty()) return XmlLoadError::BadEncoding;
                    data = &converted;
                }
            }
        }
    }
    pugi::xml_parse_result result;
    try {
        result = doc.load_buffer(data->data(), data->size(), kParseFlags, encoding);
    } catch (const std::bad_alloc&) {
        return XmlLoadError::Malformed;
    }
    if (!result) return XmlLoadError::Malformed;
    // pugixml accepts several top-level elements, while GetRootElement assumes a single root; two
    // side by side count 2 and are refused.
    int roots = 0;
    for (XmlNode n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) ++roots;
    }
    return roots == 1 ? XmlLoadError::None : XmlLoadError::Malformed;
}

}  // namespace

bool CXmlDocument::Load(const std::string& path) {
    std::string bytes;
    if (!ReadFileToString(path, bytes)) {
        m_lastError = XmlLoadError::CannotRead;
        return false;
    }
    pugi::xml_document fresh;
    // Parsing goes into a local document, so a failure changes m_lastError but leaves the held
    // tree and its nodes usable.
    m_lastError = ParseBytes(bytes, true, fresh);
    return m_lastError == XmlLoadError::None && Adopt(fresh);
}

bool CXmlDocument::LoadXml(const std::string& text) {
    pugi::xml_document fresh;
    m_lastError = ParseBytes(text, false, fresh);
    return m_lastError == XmlLoadError::None && Adopt(fresh);
}

bool CXmlDocument::LoadUtf8Xml(const std::string& bytes) {
    return LoadXml(ConvertToAnsi(bytes, platform::kCodePageUtf8));
}

bool CXmlDocument::Save(const std::string& path) const {
    if (!m_loaded) return false;
    std::string bytes;
    return EncodeDocument(m_doc, bytes) && platform::WriteFileAtomic(path, bytes);
}

XmlFileLoad CXmlDocument::LoadOrBackup(const std::string& path, const std::string& what) {
    if (Load(path)) return XmlFileLoad::Loaded;
    if (!FileExists(path)) return XmlFileLoad::Missing;
    const std::string backup = platform::BackupPathFor(path);
    // This second load overwrites m_lastError: after FromBackup it is None, after Unreadable it
    // tells why the backup failed, not the file itself.
    const bool fromBackup = Load(backup);
    if (!what.empty()) {
        AppendEngineLog(fromBackup ? what + " " + path + " cannot be read; loaded its backup " +
                                         backup + "."
                                   : what + " " + path + " cannot be read, and no backup of it.");
    }
    return fromBackup ? XmlFileLoad::FromBackup : XmlFileLoad::Unreadable;
}

namespace {

// True when the file at path is there but no longer loads while its backup
// does: then the backup is the copy worth keeping.
bool OnlyBackupLoads(const std::string& path) {
    // A separate document keeps the held tree and its last error undisturbed. CannotRead is left
    // out because it also covers a missing file, where there is no damaged copy to keep away from
    // the backup.
    CXmlDocument probe;
    return !probe.Load(path) && probe.GetLastLoadError() != XmlLoadError::CannotRead &&
           probe.Load(platform::BackupPathFor(path));
}

}  // namespace

bool CXmlDocument::SaveFormatted(const std::string& path, bool keepBackup) const {
    if (!m_loaded) return false;
    // Switching the flag off replaces the damaged file and leaves its backup alone; the next save
    // then finds a sound file and keeps backups again.
    if (keepBackup && OnlyBackupLoads(path)) keepBackup = false;
    pugi::xml_document copy;
    try {
        // The breaks go into a deep copy: in the held tree they would become first children, and
        // XmlGetText would return a line break where it now reports no text.
        copy.reset(m_doc);
        InsertLineBreaks(copy);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::string bytes;
    if (!EncodeDocument(copy, bytes)) return false;
    return keepBackup ? platform::WriteFileAtomicWithBackup(path, bytes)
                      : platform::WriteFileAtomic(path, bytes);
}

std::string CXmlDocument::GetXml() const {
    std::string out;
    if (!m_loaded) return out;
    CStringWriter writer(out);
    // The text is UTF-8 even when its declaration names another encoding. LoadXml ignores that
    // name, so the text can be loaded again as it is.
    m_doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return out;
}

bool CXmlDocument::SelectNodes(const std::string& path, XmlNodeList& out) const {
    // A path without a leading slash starts at the children of this root element; "/" and "//"
    // start from the whole document.
    const XmlNode root = GetRootElement();
    if (!root) return false;
    std::string xpath;
    if (!TranslateXmlPath(path, xpath)) return false;
    try {
        pugi::xpath_node_set set = root.select_nodes(xpath.c_str());
        // pugixml promises no order for a node set, and SelectSingleNode takes the front entry as
        // the first match.
        set.sort();
        out.clear();
        out.reserve(set.size());
        for (const pugi::xpath_node& n : set) {
            if (n.node()) out.push_back(n.node());
        }
    } catch (const pugi::xpath_exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CXmlDocument::SelectSingleNode(const std::string& path, XmlNode& node) const {
    XmlNodeList list;
    if (!SelectNodes(path, list) || list.empty()) return false;
    node = list.front();
    return true;
}

bool CXmlDocument::AppendTextElement(XmlNode& element, XmlNode parent, const std::string& name,
                                     const std::string& text) {
    // Comparing roots keeps out nodes of other documents. These checks precede the first change,
    // so a refusal leaves the tree as it was.
    if (!m_loaded || !parent || parent.root() != m_doc || !IsXmlName(name)) return false;
    if (parent.type() != pugi::node_element) return false;
    XmlNode fresh = parent.append_child(name.c_str());
    if (!fresh) return false;
    // Made even for an empty text, so XmlGetText on the new element returns true with an empty
    // string.
    XmlNode value = fresh.append_child(pugi::node_pcdata);
    if (!value || !value.set_value(text.c_str())) {
        parent.remove_child(fresh);
        return false;
    }
    element = fresh;
    return true;
}

bool CXmlDocument::AppendIntElement(XmlNode& element, XmlNode parent, const std::string& name,
                                    int32_t value) {
    return AppendTextElement(element, parent, name, IntToString(value));
}

bool CXmlDocument::AppendInt64Element(XmlNode& element, XmlNode parent, const std::string& name,
                                      int64_t value) {
    return AppendTextElement(element, parent, name, Int64ToString(value));
}

bool TranslateXmlPath(const std::string& path, std::string& xpath) {
    std::string out;
    size_t pos = 0;
    // Tested before the single slash, which would otherwise leave a second slash where a name must
    // start.
    if (path.compare(0, 2, "//") == 0) {
        out = "//";
        pos = 2;
    } else if (path.compare(0, 1, "/") == 0) {
        out = "/";
        pos = 1;
    }
    // Refuses "", "/" and "//", so the loop starts on a valid character.
    if (pos >= path.size()) return false;
    while (true) {
        // One step: a name or "*", then an optional [index].
        if (path[pos] == '*') {
            out += '*';
            ++pos;
        } else {
            if (!IsNameStart(static_cast<unsigned char>(path[pos]))) return false;
            const size_t start = pos;
            while (pos < path.size() && IsNameChar(static_cast<unsigned char>(path[pos]))) ++pos;
            out.append(path, start, pos - start);
        }
        if (pos < path.size() && path[pos] == '[') {
            ++pos;
            uint64_t index = 0;
            const size_t start = pos;
            while (pos < path.size() && std::isdigit(static_cast<unsigned char>(path[pos]))) {
                index = index * 10 + uint64_t(path[pos] - '0');
                // Checked after each digit, so however long the run of digits, neither index nor
                // index + 1 can overflow.
                if (index > 999999999) return false;
                ++pos;
            }
            if (pos == start || pos >= path.size() || path[pos] != ']') return false;
            ++pos;
            // XPath counts an index among the children of one parent, so "//a[0]", now "//a[1]",
            // can match one a under each of several parents.
            out += '[' + std::to_string(index + 1) + ']';
        }
        if (pos == path.size()) break;
        // A slash needs a step after it: "a/" fails here, "a//b" on the next round, since a slash
        // starts no name.
        if (path[pos] != '/' || pos + 1 >= path.size()) return false;
        out += '/';
        ++pos;
    }
    xpath = std::move(out);
    return true;
}

bool IsXmlName(const std::string& name) {
    // The first character has the stricter rule: "a-1" is a name, "1a" and "-a" are not.
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool XmlGetAttribute(XmlNode node, const char* name, std::string& out) {
    if (node.type() != pugi::node_element) return false;
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) return false;
    out = attr.value();
    return true;
}

bool XmlGetAttributeInt(XmlNode node, const char* name, int32_t& out) {
    std::string text;
    if (!XmlGetAttribute(node, name, text)) return false;
    // The return value tells whether the attribute exists, not whether it is a number: "abc" and
    // "0" both give true and 0.
    out = StringToInt(text);
    return true;
}

bool XmlGetAttributeInt64(XmlNode node, const char* name, int64_t& out) {
    std::string text;
    if (!XmlGetAttribute(node, name, text)) return false;
    out = StringToInt64(text);
    return true;
}

bool XmlGetAttributeBool(XmlNode node, const char* name, bool& out) {
    std::string text;
    if (!XmlGetAttribute(node, name, text)) return false;
    // Other texts, such as "1" or "TRUE", set out to false and still return true; an absent
    // attribute leaves the caller's default.
    out = text == "true";
    return true;
}

bool XmlGetText(XmlNode node, std::string& out) {
    // White space between tags was dropped in parsing, so an indented child element is still the
    // first child. In mixed content the text before the first tag or comment is returned.
    const XmlNode first = node.first_child();
    if (!first) return false;
    out.clear();
    if (first.type() != pugi::node_pcdata) return false;
    out = first.value();
    return true;
}

XmlNodeList XmlElementChildren(XmlNode node) {
    XmlNodeList children;
    for (XmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) children.push_back(child);
    }
    return children;
}

bool XmlGetNodeName(XmlNode node, std::string& out) {
    if (node.type() != pugi::node_element) return false;
    out = node.name();
    return true;
}

bool XmlSetAttribute(XmlNode node, const char* name, const std::string& value) {
    // The null test must precede IsXmlName, which would build a std::string from the pointer.
    if (node.type() != pugi::node_element || !name || !IsXmlName(name)) return false;
    pugi::xml_attribute attr = node.attribute(name);
    if (!attr) attr = node.append_attribute(name);
    return attr && attr.set_value(value.c_str());
}

bool XmlSetAttributeBool(XmlNode node, const char* name, bool value) {
    return XmlSetAttribute(node, name, value ? "true" : "false");
}

bool XmlSetAttributeInt64(XmlNode node, const char* name, int64_t value) {
    return XmlSetAttribute(node, name, Int64ToString(value));
}
