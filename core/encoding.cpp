/*
 * Converts between byte strings, UTF-16 text, hex, Base64, percent-encoding and big-endian
 * integers, and splits URLs. Text conversion goes through UTF-16: ToWideString decodes from a code
 * page, FromWideString encodes into one, and the other text converters chain or wrap these two.
 * The integer readers and writers and the raw copies take bare pointers without a buffer size, so
 * the caller must guarantee that enough bytes are there.
 */
#include "core/encoding.h"

#include <cstdio>
#include <cstring>

#include "core/string_utils.h"
#include "platform/text_codec.h"

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Returns -1 for a character that is no hex digit, which HexDecode uses as its validity test.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Independent of the locale, so bytes from 0x80 up never count as letters.
bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

const uint8_t* Bytes(const void* data) {
    return static_cast<const uint8_t*>(data);
}

}  // namespace

std::u16string ToWideString(const char* bytes, size_t length, uint32_t codePage) {
    std::u16string text;
    // A zero length skips the platform call and the pointer is not used.
    if (length > 0) platform::MultiByteToUtf16(std::string_view(bytes, length), codePage, text);
    return text;
}

std::u16string ToWideString(std::string_view bytes, uint32_t codePage) {
    return ToWideString(bytes.data(), bytes.size(), codePage);
}

std::string FromWideString(const char16_t* text, size_t length, uint32_t codePage) {
    std::string bytes;
    if (length > 0) platform::Utf16ToMultiByte(std::u16string_view(text, length), codePage, bytes);
    return bytes;
}

std::string FromWideString(std::u16string_view text, uint32_t codePage) {
    return FromWideString(text.data(), text.size(), codePage);
}

std::string ConvertToAnsi(const char* bytes, size_t length, uint32_t codePage) {
    // Bytes already in the target code page are copied as they are, which spares them a round trip
    // through UTF-16.
    if (codePage == platform::kCodePageAnsi) return std::string(bytes, length);
    return FromWideString(ToWideString(bytes, length, codePage), platform::kCodePageAnsi);
}

std::string ConvertToAnsi(const std::string& bytes, uint32_t codePage) {
    return ConvertToAnsi(bytes.data(), bytes.size(), codePage);
}

std::string AnsiToUtf8(const std::string& text) {
    return FromWideString(ToWideString(text, platform::kCodePageAnsi), platform::kCodePageUtf8);
}

std::string WideToUtf8(std::u16string_view text) {
    return FromWideString(text, platform::kCodePageUtf8);
}

std::string WideToString(std::u16string_view text, uint32_t codePage) {
    return FromWideString(text, codePage);
}

bool SplitUrl(std::string_view url, std::string& scheme, std::string& host, int& port,
              std::string& path) {
    scheme.clear();
    host.clear();
    path.clear();
    port = 0;
    size_t hostStart = 0;
    size_t separator = url.find("://");
    if (separator != std::string_view::npos) {
        scheme = url.substr(0, separator);
        port = 80;  // whatever the scheme
        hostStart = separator + 3;
    }
    // Searching from hostStart skips the two slashes of "://".
    size_t slash = url.find('/', hostStart);
    size_t hostEnd = slash == std::string_view::npos ? url.size() : slash;
    if (slash != std::string_view::npos) path = url.substr(slash);
    // The first ":" before the path ends the host, even one of user info.
    size_t colon = url.find_first_of(":/", hostStart);
    // The search stops at ":" or "/", whichever comes first, so a colon inside the path is not
    // taken for a port.
    if (colon != std::string_view::npos && url[colon] == ':') {
        int32_t value = StringToInt(url.substr(colon + 1, hostEnd - colon - 1));
        // A number that cannot be a port gives no port rather than a wrong one.
        port = value >= 0 && value <= 65535 ? value : 0;
        hostEnd = colon;
    }
    host = url.substr(hostStart, hostEnd - hostStart);
    return true;
}

std::string CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The text is longer than maxBytes here, so text[end] is readable. Cutting 61 C3 A9 to 2 bytes
    // finds A9 at index 2, steps back to C3 and keeps just 61.
    size_t end = maxBytes;
    // Back up over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Escapes every byte but ASCII letters and digits, even "-", "." and "_"; a space becomes %20.
// Three output characters per byte is the worst case, so the reserve is enough.
std::string UrlEncode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // A negative char would give a negative table index after the shift.
        unsigned char b = static_cast<unsigned char>(c);
        if (IsAsciiAlnum(b)) {
            out += c;
        } else {
            out += '%';
            out += kHexUpper[b >> 4];
            out += kHexUpper[b & 15];
        }
    }
    return out;
}

std::string HexEncode(const void* data, size_t length) {
    std::string out(length * 2, '\0');
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kHexLower[Bytes(data)[i] >> 4];
        out[2 * i + 1] = kHexLower[Bytes(data)[i] & 15];
    }
    return out;
}

std::string HexEncode(std::string_view bytes) {
    return HexEncode(bytes.data(), bytes.size());
}

// All characters are checked before decoding, so a failure leaves out empty. An odd final digit
// must be valid but yields no byte: "abc" gives the single byte 0xAB. The text must not point into
// out, which is cleared first.
bool HexDecode(std::string_view text, std::string& out) {
    out.clear();
    for (char c : text) {
        if (HexDigitValue(c) < 0) return false;
    }
    out.resize(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = char(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
    }
    return true;
}

std::string IdToHex(const PeerId& id) {
    return HexEncode(PeerIdToString(id));
}

// Writes four characters for each started group of three bytes, then a terminating zero that the
// caller's buffer must also have room for.
bool CBase64Encoder::Encode(const void* data, size_t length, char* out) const {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint8_t* in = Bytes(data);
    size_t o = 0;
    // Missing bytes of the last group count as zero bits and their characters become "=": the two
    // bytes of "Ma" give "TWE=".
    for (size_t i = 0; i < length; i += 3) {
        size_t n = length - i < 3 ? length - i : 3;
        uint32_t group = uint32_t(in[i]) << 16;
        if (n > 1) group |= uint32_t(in[i + 1]) << 8;
        if (n > 2) group |= in[i + 2];
        out[o++] = kAlphabet[group >> 18 & 63];
        out[o++] = kAlphabet[group >> 12 & 63];
        out[o++] = n > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out[o++] = n > 2 ? kAlphabet[group & 63] : '=';
    }
    out[o] = '\0';
    return true;
}

std::string CBase64Encoder::Encode(std::string_view data) const {
    // The extra byte takes the terminator written by the other overload and is dropped again
    // below.
    std::string out(EncodedSize(data.size()) + 1, '\0');
    Encode(data.data(), data.size(), out.data());
    out.pop_back();
    return out;
}

// Reading byte by byte works at unaligned addresses and on either host byte order. Each byte is
// widened before the shift, since 0x80 << 24 does not fit in an int.
uint32_t ReadUInt32BE(const void* data) {
    const uint8_t* p = Bytes(data);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint16_t ReadUInt16BE(const void* data) {
    const uint8_t* p = Bytes(data);
    return uint16_t(p[0] << 8 | p[1]);
}

// The first two bytes become bits 47 to 32 and the other four the low 32 bits.
uint64_t ReadUInt48BE(const void* data) {
    const uint8_t* p = Bytes(data);
    return uint64_t(p[0] << 8 | p[1]) << 32 | ReadUInt32BE(p + 2);
}

uint64_t ReadUInt64BE(const void* data) {
    const uint8_t* p = Bytes(data);
    return uint64_t(ReadUInt32BE(p)) << 32 | ReadUInt32BE(p + 4);
}

namespace {

// Fills from the last byte backwards: 0x0102 in two bytes puts 02 at index 1, then 01 at index 0.
// Bits above the given width are dropped.
void WriteBE(void* data, uint64_t value, int bytes) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = uint8_t(value);
}

}  // namespace

void WriteUInt16BE(void* data, uint16_t value) {
    WriteBE(data, value, 2);
}

void WriteUInt32BE(void* data, uint32_t value) {
    WriteBE(data, value, 4);
}

// Keeps the low 48 bits of the value.
void WriteUInt48BE(void* data, uint64_t value) {
    WriteBE(data, value, 6);
}

void WriteUInt64BE(void* data, uint64_t value) {
    WriteBE(data, value, 8);
}

std::string UInt32ToBEString(uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    // The explicit length matters, as the bytes may include zeros.
    return std::string(bytes, 4);
}

std::string UInt16ToBEString(uint16_t value) {
    const char bytes[2] = {char(value >> 8), char(value)};
    return std::string(bytes, 2);
}

// The caller must keep offset + length within the buffer.
std::string BytesToString(const void* data, size_t offset, size_t length) {
    return std::string(reinterpret_cast<const char*>(Bytes(data) + offset), length);
}

std::string PeerIdToString(const PeerId& id) {
    return BytesToString(id.data(), 0, id.size());
}

bool PeerIdEquals(const PeerId& id, std::string_view bytes) {
    // The size is compared first, so memcmp never reads past a shorter view.
    return bytes.size() == id.size() && memcmp(bytes.data(), id.data(), id.size()) == 0;
}

void CopyPeerId(PeerId& destination, const PeerId& source) {
    destination = source;
}

void CopyPeerId(void* destination, const void* source) {
    // Both sides need kPeerIdSize bytes; memmove allows them to overlap.
    memmove(destination, source, kPeerIdSize);
}

std::string Ipv4ToString(uint32_t addressNetworkOrder) {
    uint8_t b[4];
    memcpy(b, &addressNetworkOrder, 4);  // network order: the first byte comes first
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}
