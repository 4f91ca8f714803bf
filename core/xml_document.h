#pragma once
// The XML access layer: every document the program reads or writes (settings,
// language files, download list, status files, chat logs, rules, web replies)
// goes through CXmlDocument and the free node helpers below.
//
// Three rules callers rely on:
// - Paths count list positions from 0: "//Varnowen[0]/Settings[0]/*" is every
//   element of the first Settings of the first Varnowen. A path is a sequence
//   of steps separated by "/", each an element name or "*", optionally with a
//   decimal index in brackets; nothing else is accepted.
// - A node's text is its first child only when that child is a text node.
// - SaveFormatted puts every tag on a line of its own.
//
// Texts cross the layer in UTF-8 (the system's code page here). A file whose
// declaration names another encoding is converted when it is loaded and
// written back in that encoding. Document type declarations are skipped and
// entities other than the five predefined ones are never expanded, so a file
// cannot make the parser read other files or grow without bound.
//
// A node is a handle into its document: it is valid while the document that
// holds it is neither loaded anew nor destroyed.
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <vector>

using XmlNode = pugi::xml_node;
using XmlNodeList = std::vector<XmlNode>;

// Why the last load failed.
enum class XmlLoadError {
    None,
    CannotRead,   // the file is missing or unreadable
    Malformed,    // not well-formed XML, or no single root element
    BadEncoding,  // the declared encoding is unknown
};

// What LoadOrBackup found.
enum class XmlFileLoad {
    Missing,     // no file at the path (its backup is not looked at)
    Loaded,      // the file itself
    FromBackup,  // the file is there but does not load; its backup did
    Unreadable,  // the file is there but does not load, and no backup does
};

class CXmlDocument {
public:
    CXmlDocument() = default;
    virtual ~CXmlDocument() = default;
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Each load builds a new document; on success it replaces the one held,
    // on failure the held one stays as it was and false is returned.
    bool Load(const std::string& path);
    // A text in UTF-8, whatever encoding its declaration names.
    bool LoadXml(const std::string& text);
    // Bytes that should be UTF-8 (web replies): invalid sequences are
    // replaced before parsing.
    bool LoadUtf8Xml(const std::string& bytes);
    // Load of a file saved with keepBackup: when the file is there but does
    // not load (a save cut short, a damaged disk), its backup stands in. A
    // missing file is not brought back: it was deleted. With a non-empty
    // `what` ("Download list") a fallback or a failure of both goes to the
    // engine log.
    XmlFileLoad LoadOrBackup(const std::string& path, const std::string& what = {});

    // Writes the held document in the encoding its declaration names (UTF-8
    // when none), through the atomic writer. False without a document, for an
    // unknown encoding, or when the write fails.
    bool Save(const std::string& path) const;
    // As Save, with a line break between every two adjacent tags. The held
    // document is not changed. With keepBackup the file being replaced is
    // kept as path + ".bak" first, unless it no longer loads while the
    // backup does: a damaged file never takes the place of the last good
    // copy.
    bool SaveFormatted(const std::string& path, bool keepBackup = false) const;

    // The whole document as UTF-8 text, without added white space; empty
    // when none is held.
    std::string GetXml() const;

    // The matches of a path, in document order. False without a document,
    // without a root element, or for a path outside the syntax above; an
    // empty result is true.
    bool SelectNodes(const std::string& path, XmlNodeList& out) const;
    // The first match replaces `node`; false (node untouched) when nothing
    // matches.
    bool SelectSingleNode(const std::string& path, XmlNode& node) const;

    // Appends an element with one text child (also for an empty text) as the
    // last child of `parent`, which must belong to this document. False when
    // the name is no XML name or the parent cannot take children.
    bool AppendTextElement(XmlNode& element, XmlNode parent, const std::string& name,
                           const std::string& text);
    bool AppendIntElement(XmlNode& element, XmlNode parent, const std::string& name, int32_t value);
    bool AppendInt64Element(XmlNode& element, XmlNode parent, const std::string& name,
                            int64_t value);

    XmlNode GetRootElement() const { return m_loaded ? m_doc.document_element() : XmlNode(); }
    XmlLoadError GetLastLoadError() const { return m_lastError; }

private:
    bool Adopt(pugi::xml_document& fresh);

    pugi::xml_document m_doc;
    bool m_loaded = false;
    XmlLoadError m_lastError = XmlLoadError::None;
};

// Turns a path of the syntax above into XPath (positions from 1). False for
// anything outside that syntax. Exposed for tests.
bool TranslateXmlPath(const std::string& path, std::string& xpath);

// Reading. Each returns false and leaves its output untouched when the thing
// is absent, unless stated.
bool XmlGetAttribute(XmlNode node, const char* name, std::string& out);
inline bool XmlGetAttributeString(XmlNode node, const char* name, std::string& out) {
    return XmlGetAttribute(node, name, out);
}
// Decimal, read as StringToInt reads it: "12abc" gives 12, "abc" gives 0.
bool XmlGetAttributeInt(XmlNode node, const char* name, int32_t& out);
bool XmlGetAttributeInt64(XmlNode node, const char* name, int64_t& out);
// True exactly for the text "true".
bool XmlGetAttributeBool(XmlNode node, const char* name, bool& out);
// The first child's text when that child is a text node. No children: false,
// out untouched. Another first child (element, CDATA, comment): false with
// out emptied.
bool XmlGetText(XmlNode node, std::string& out);
inline bool XmlGetTextString(XmlNode node, std::string& out) {
    return XmlGetText(node, out);
}
// Only for an element node.
bool XmlGetNodeName(XmlNode node, std::string& out);
// The element children of `node`, in document order (text, comments and
// instructions left out).
XmlNodeList XmlElementChildren(XmlNode node);

// Writing. False when the node is no element or the name is no XML name.
bool XmlSetAttribute(XmlNode node, const char* name, const std::string& value);
bool XmlSetAttributeBool(XmlNode node, const char* name, bool value);
bool XmlSetAttributeInt64(XmlNode node, const char* name, int64_t value);

// True for a name that can stand as an element or attribute name.
bool IsXmlName(const std::string& name);
