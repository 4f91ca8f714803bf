#pragma once
// Conversions between the forms the system's bytes travel in: code pages,
// URLs, query escapes, hex, base64, network byte order and 20-byte ids.
// Byte strings are std::string; UTF-16 text is std::u16string.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A 20-byte id (info hash or peer id), raw.
using PeerId = std::array<uint8_t, 20>;
constexpr size_t kPeerIdSize = 20;

// Code pages: 0 is the system's code page (UTF-8 here), 65001 is UTF-8.
// Empty input gives an empty result, and so does a conversion the system
// refuses (an unknown code page).
std::u16string ToWideString(const char* bytes, size_t length, uint32_t codePage);
std::u16string ToWideString(std::string_view bytes, uint32_t codePage);
std::string FromWideString(const char16_t* text, size_t length, uint32_t codePage);
std::string FromWideString(std::u16string_view text, uint32_t codePage);
// From the given code page into the system's; code page 0 copies unchanged.
std::string ConvertToAnsi(const char* bytes, size_t length, uint32_t codePage);
std::string ConvertToAnsi(const std::string& bytes, uint32_t codePage);
std::string AnsiToUtf8(const std::string& text);
std::string WideToUtf8(std::u16string_view text);
std::string WideToString(std::u16string_view text, uint32_t codePage);

// Splits "scheme://host:port/path?query". Always returns true. The port is
// 80 when a scheme is given and no port, 0 when neither is given; a port
// text outside 0 to 65535 gives 0. The path keeps its "/" and any query.
bool SplitUrl(std::string_view url, std::string& scheme, std::string& host, int& port,
              std::string& path);

// At most maxBytes of a UTF-8 text, cut before a character that would not
// fit whole.
std::string CutUtf8(std::string_view utf8Text, size_t maxBytes);

// Escapes every byte other than an ASCII letter or digit as "%XX".
std::string UrlEncode(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string HexEncode(std::string_view bytes);
std::string HexEncode(const void* data, size_t length);
// The bytes of successive pairs of hex digits (either case); an odd last
// digit is ignored. Any other character: false and an empty result.
bool HexDecode(std::string_view text, std::string& out);
// The 40-digit lower-case hex text of an id.
std::string IdToHex(const PeerId& id);

// Standard base64, one line, "=" padded.
class CBase64Encoder {
public:
    // Writes the text and a zero byte into `out`, which must hold
    // EncodedSize(length) + 1 bytes. Returns true.
    bool Encode(const void* data, size_t length, char* out) const;
    std::string Encode(std::string_view data) const;
    static size_t EncodedSize(size_t length) { return (length + 2) / 3 * 4; }
};

// Network byte order.
uint16_t ReadUInt16BE(const void* data);
uint32_t ReadUInt32BE(const void* data);
uint64_t ReadUInt48BE(const void* data);
uint64_t ReadUInt64BE(const void* data);
void WriteUInt16BE(void* data, uint16_t value);
void WriteUInt32BE(void* data, uint32_t value);
void WriteUInt48BE(void* data, uint64_t value);  // the low 48 bits
void WriteUInt64BE(void* data, uint64_t value);
std::string UInt32ToBEString(uint32_t value);
std::string UInt16ToBEString(uint16_t value);

// Ids and addresses.
std::string BytesToString(const void* data, size_t offset, size_t length);
std::string PeerIdToString(const PeerId& id);
// True when `bytes` is exactly the 20 bytes of the id.
bool PeerIdEquals(const PeerId& id, std::string_view bytes);
void CopyPeerId(PeerId& destination, const PeerId& source);
void CopyPeerId(void* destination, const void* source);  // 20 raw bytes
// Dotted decimal text of an IPv4 address held in network byte order.
std::string Ipv4ToString(uint32_t addressNetworkOrder);
