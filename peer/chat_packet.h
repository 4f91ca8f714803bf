#pragma once
// Chat packets: a sequence of type-length-value fields (2-byte big-endian
// length of type and value, 1-byte type, value), signed with the sender's
// RSA key. Pure functions over byte strings, so packets are built, walked and
// checked without a channel or a socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/encoding.h"

enum ChatFieldType : uint8_t {
    kChatFieldSignature = 0x00,
    kChatFieldGzip = 0x10,        // value "gzip": the rest of the packet is gzip data
    kChatFieldSessionKey = 0x11,  // the rest of the packet is scrambled under this key
    kChatFieldPublicKey = 0x20,
    kChatFieldStatus = 0x21,
    kChatFieldNick = 0x22,
    kChatFieldText = 0x31,
    kChatFieldExtra = 0x32,
};

// A field's 16-bit length counts the type byte too.
constexpr size_t kMaxChatFieldValue = 0xFFFF - 1;
// Texts the user may send, in bytes.
constexpr size_t kMaxChatTextLength = 8192;
// A text field longer than this is sent compressed when that saves space.
constexpr size_t kChatCompressThreshold = 200;
// The most a gzip layer of a received packet may expand to. Our own texts are
// at most 8192 bytes; a few KiB of hostile gzip could otherwise become
// gigabytes.
constexpr size_t kMaxChatInflatedLength = 64 * 1024;
// The most gzip and session-key layers a packet may nest; ours use one each.
constexpr int kMaxChatLayers = 2;

// Status words, by index.
constexpr int kChatStatusLogin = 0;
constexpr int kChatStatusLogout = 1;
constexpr int kChatStatusAway = 2;
// The word of an index; empty outside 0..2.
std::string_view ChatStatusWord(int index);

// Appends one field. False (packet unchanged) when the value is too long.
bool AppendChatField(std::string& packet, uint8_t type, std::string_view value);

// Walks the fields of a byte string. Stops at the end, at a field whose
// length is 0 or does not fit in what remains; Rest() is then what follows
// the last whole field.
struct ChatField {
    uint8_t type = 0;
    std::string_view value;
};
class CChatFieldReader {
public:
    explicit CChatFieldReader(std::string_view data) : m_data(data) {}
    bool Next(ChatField& field);
    // The bytes after the last field read.
    std::string_view Rest() const { return m_data.substr(m_pos); }

private:
    std::string_view m_data;
    size_t m_pos = 0;
};

// The text field of a public or private message: 0x31 with the UTF-8 text,
// or, when that field is longer than 200 bytes and its gzip form (level 5)
// is shorter, the "gzip" marker field followed by that gzip form.
std::string MakeChatTextBody(std::string_view utf8Text);

// Puts the signature field in front of `body`: the SHA-1 digest of the body,
// the sender id, the receiver id and the sequence (4 bytes big-endian),
// signed with the private key. False (body unchanged) when signing fails.
bool SignChatPacket(std::string& body, std::string_view privateKeyDer, const PeerId& sender,
                    const PeerId& receiver, uint32_t sequence);
// True when the packet starts with a signature field whose signature of the
// rest verifies under the public key.
bool VerifyChatPacket(std::string_view packet, std::string_view publicKeyDer, const PeerId& sender,
                      const PeerId& receiver, uint32_t sequence);

// Decoded texts and nicks are shown and logged: control characters (C0, DEL
// and C1) are removed so a peer cannot forge lines or drive a terminal. The
// packet itself is never changed, since its signature covers every byte.
std::string StripControlCharacters(std::string_view utf8Text);
