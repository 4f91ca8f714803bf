/*
 * Converts text between numbered code pages and UTF-16 by running iconv over whole strings. Both
 * public conversions look the code page up in a table, then hand Convert two callables: one gives
 * the width to skip at bad input, the other emits the replacement. Convert loops over
 * CIconv::Feed, which writes into a growing COutput, and finishes by flushing the shift state. The
 * caller's string is filled only on success, so a failed conversion leaves it empty.
 */
#include "platform/text_codec.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// UTF-16 in memory is in the machine's byte order.
constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

struct CodePageName {
    uint32_t codePage;
    const char* charset;
};

// CodePageCharset searches this from the top; several numbers may share one charset, as 20932 and
// 51932 do. A new entry that covers all of Unicode also belongs in IsUnicodeCodePage, and one with
// units wider than a byte in CodeUnitSize, because both otherwise fall to their defaults.
constexpr CodePageName kCodePages[] = {
    {0, "UTF-8"},           {65001, "UTF-8"},        {65000, "UTF-7"},      {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},     {12000, "UTF-32LE"},     {12001, "UTF-32BE"},   {20127, "ASCII"},
    {437, "CP437"},         {850, "CP850"},          {852, "CP852"},        {855, "CP855"},
    {857, "CP857"},         {860, "CP860"},          {861, "CP861"},        {862, "CP862"},
    {863, "CP863"},         {864, "CP864"},          {865, "CP865"},        {866, "CP866"},
    {869, "CP869"},         {874, "CP874"},          {932, "CP932"},        {936, "CP936"},
    {949, "CP949"},         {950, "CP950"},          {1250, "CP1250"},      {1251, "CP1251"},
    {1252, "CP1252"},       {1253, "CP1253"},        {1254, "CP1254"},      {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},        {1258, "CP1258"},      {1361, "JOHAB"},
    {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {20866, "KOI8-R"},     {21866, "KOI8-U"},
    {20932, "EUC-JP"},      {20936, "GB2312"},       {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},  {51932, "EUC-JP"},     {51936, "EUC-CN"},
    {51949, "EUC-KR"},      {54936, "GB18030"},
};

// Encodings that can hold every character; the rest get "?" for what they
// cannot hold, as the system's default character.
bool IsUnicodeCodePage(uint32_t codePage) {
    switch (codePage) {
        case 0:
        case 65001:
        case 65000:
        case 1200:
        case 1201:
        case 12000:
        case 12001:
        case 54936:
            return true;
        default:
            return false;
    }
}

// The width of one code unit of a code page, for skipping a bad one.
size_t CodeUnitSize(uint32_t codePage) {
    switch (codePage) {
        case 1200:
        case 1201:
            return 2;
        case 12000:
        case 12001:
            return 4;
        default:
            return 1;
    }
}

// A growing output buffer that iconv writes into.
class COutput {
public:
    // The floor of 32 keeps the buffer non-empty: Grow doubles the size, and doubling zero would
    // never make room.
    explicit COutput(size_t hint) : m_buffer(hint < 32 ? 32 : hint, '\0') {}
    // The pointer holds only until the next Grow, which may move the buffer.
    char* Position() { return m_buffer.data() + m_used; }
    size_t Left() const { return m_buffer.size() - m_used; }
    void Advance(char* position) { m_used = size_t(position - m_buffer.data()); }
    void Grow() { m_buffer.resize(m_buffer.size() * 2); }
    void Append(const void* bytes, size_t length) {
        while (Left() < length) Grow();
        memcpy(Position(), bytes, length);
        m_used += length;
    }
    // Cuts off the unused tail and moves the buffer out, so this has to be the last call on the
    // object.
    std::string Take() {
        m_buffer.resize(m_used);
        return std::move(m_buffer);
    }

private:
    std::string m_buffer;
    size_t m_used = 0;
};

class CIconv {
public:
    CIconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CIconv() {
        if (Valid()) iconv_close(m_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    bool Valid() const { return m_cd != iconv_t(-1); }

    // Converts as much as it can; 0 when all input is done, else the errno
    // that stopped it (EILSEQ, EINVAL or another failure). Input null flushes
    // the shift state.
    int Feed(const char*& in, size_t& inLeft, COutput& out) {
        // Goes round again only when the output was full; the output pointer is taken afresh each
        // time because Grow may have moved the buffer.
        for (;;) {
            char* inPtr = const_cast<char*>(in);
            char* outPtr = out.Position();
            size_t outLeft = out.Left();
            size_t r =
                iconv(m_cd, in ? &inPtr : nullptr, in ? &inLeft : nullptr, &outPtr, &outLeft);
            // errno has a meaning only after a result of -1; other results count irreversible
            // conversions and are a success.
            int error = r == size_t(-1) ? errno : 0;
            // Keeps the progress made before an error, so the caller's pointer stands on the
            // offending sequence.
            if (in) in = inPtr;
            out.Advance(outPtr);
            if (error == E2BIG) {
                out.Grow();
                continue;
            }
            return error;
        }
    }

private:
    iconv_t m_cd;
};

// Runs a whole conversion. `badUnit` is the width to skip at an invalid
// input sequence; `replace` is called to emit a replacement for it.
template <typename BadUnit, typename Replace>
bool Convert(const char* to, const char* from, const char* in, size_t inLeft, size_t outHint,
             BadUnit badUnit, Replace replace, std::string& result) {
    result.clear();
    CIconv cd(to, from);
    if (!cd.Valid()) return false;
    COutput out(outHint);
    // Each pass either uses up the input or skips at least one byte, so the loop ends. For "a",
    // 0xFF, "b" as UTF-8, the first Feed writes "a" and stops with EILSEQ, one byte is skipped and
    // a replacement emitted, and the second Feed writes "b".
    while (inLeft > 0) {
        int error = cd.Feed(in, inLeft, out);
        if (error == 0) break;
        if (error == EILSEQ) {
            size_t skip = std::min(badUnit(in, inLeft), inLeft);
            in += skip;
            inLeft -= skip;
        } else if (error == EINVAL) {
            inLeft = 0;  // an incomplete sequence at the end
        } else {
            return false;
        }
        replace(cd, out);
    }
    // A stateful charset such as ISO-2022-JP must return to its initial state at the end; the null
    // input makes iconv write the sequence for that.
    const char* none = nullptr;
    size_t zero = 0;
    if (cd.Feed(none, zero, out) != 0) return false;
    result = out.Take();
    return true;
}

}  // namespace

const char* CodePageCharset(uint32_t codePage) {
    for (const CodePageName& entry : kCodePages) {
        if (entry.codePage == codePage) return entry.charset;
    }
    return nullptr;
}

bool MultiByteToUtf16(std::string_view bytes, uint32_t codePage, std::u16string& out) {
    out.clear();
    const char* charset = CodePageCharset(codePage);
    if (!charset) return false;
    // Empty input succeeds without opening iconv, but only after the code page has proved to be
    // known.
    if (bytes.empty()) return true;
    size_t unit = CodeUnitSize(codePage);
    std::string raw;
    bool ok = Convert(
        kUtf16Native, charset, bytes.data(), bytes.size(), bytes.size() * 2,
        [unit](const char*, size_t) { return unit; },
        [](CIconv&, COutput& o) {
            // Appended without iconv, as the output is already UTF-16 in native byte order.
            char16_t replacement = u'\uFFFD';
            o.Append(&replacement, sizeof replacement);
        },
        raw);
    if (!ok) return false;
    // The raw bytes are copied into real char16_t units rather than reinterpreted; 6 bytes give 3
    // units.
    out.resize(raw.size() / sizeof(char16_t));
    memcpy(out.data(), raw.data(), out.size() * sizeof(char16_t));
    return true;
}

bool Utf16ToMultiByte(std::u16string_view text, uint32_t codePage, std::string& out) {
    out.clear();
    const char* charset = CodePageCharset(codePage);
    if (!charset) return false;
    if (text.empty()) return true;
    const char16_t replacement = IsUnicodeCodePage(codePage) ? u'\uFFFD' : u'?';
    // Three bytes per unit are enough for UTF-8, where a surrogate pair takes 4 bytes for its two
    // units; longer output makes the buffer grow.
    return Convert(
        charset, kUtf16Native, reinterpret_cast<const char*>(text.data()),
        text.size() * sizeof(char16_t), text.size() * 3,
        [](const char* in, size_t left) {
            // A valid surrogate pair the code page cannot hold goes as one.
            char16_t units[2] = {};
            memcpy(units, in, std::min(left, sizeof units));
            // U+1F600 (D83D DE00) going to code page 1252 skips 4 bytes and yields one "?"; a lone
            // D83D before "a" skips 2, so the "a" is still converted.
            bool pair = left >= 4 && units[0] >= 0xD800 && units[0] < 0xDC00 &&
                        units[1] >= 0xDC00 && units[1] < 0xE000;
            return pair ? size_t(4) : size_t(2);
        },
        [replacement](CIconv& cd, COutput& o) {
            // Fed through the same descriptor, so the replacement comes out in the target charset
            // and fits its current shift state.
            const char* in = reinterpret_cast<const char*>(&replacement);
            size_t left = sizeof replacement;
            cd.Feed(in, left, o);  // nothing when even that cannot be held
        },
        out);
}

}  // namespace platform
