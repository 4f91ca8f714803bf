/*
 * Builds, walks, signs and checks the byte strings chat messages travel in. A body is put together
 * from fields, then SignChatPacket sets a signature field in front; VerifyChatPacket reads that
 * field back and checks all that follows it. Both go through SignedDigest, so signer and checker
 * must agree on the ids and the sequence.
 */
#include "peer/chat_packet.h"

#include "core/crypto_helpers.h"
#include "core/rsa_key_pair.h"

namespace {

// Everything the signature covers besides the body.
std::string SignedDigest(std::string_view body, const PeerId& sender, const PeerId& receiver,
                         uint32_t sequence) {
    // Binding the ids and the sequence makes the signature fail when a packet is passed off under
    // another sender, receiver or number.
    std::string signedPart = Sha1Digest(body);
    signedPart += PeerIdToString(sender);
    signedPart += PeerIdToString(receiver);
    signedPart += UInt32ToBEString(sequence);
    return signedPart;
}

}  // namespace

std::string_view ChatStatusWord(int index) {
    static constexpr std::string_view kWords[] = {"login", "logout", "away"};
    if (index < 0 || index > 2) return {};
    return kWords[index];
}

bool AppendChatField(std::string& packet, uint8_t type, std::string_view value) {
    if (value.size() > kMaxChatFieldValue) return false;
    // The length counts the type byte: "login" as a status becomes 00 06 21 and the five letters.
    // The largest value, 65534 bytes, gives 65535 and just fits.
    packet += UInt16ToBEString(static_cast<uint16_t>(value.size() + 1));
    packet += static_cast<char>(type);
    packet.append(value);
    return true;
}

bool CChatFieldReader::Next(ChatField& field) {
    if (m_data.size() - m_pos < 2) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(m_data.data()) + m_pos;
    size_t length = (size_t{p[0]} << 8) | p[1];
    // Tested before the type byte is read. On false m_pos has not moved, so Rest() still starts at
    // the unread bytes.
    if (length == 0 || length > m_data.size() - m_pos - 2) return false;
    field.type = p[2];
    field.value = m_data.substr(m_pos + 3, length - 1);
    m_pos += 2 + length;
    return true;
}

std::string MakeChatTextBody(std::string_view utf8Text) {
    std::string field;
    AppendChatField(field, kChatFieldText, utf8Text.substr(0, kMaxChatFieldValue));
    if (field.size() <= kChatCompressThreshold) return field;
    std::string compressed;
    // Failed or useless compression falls back to the plain field, which readers accept equally.
    if (!GzipString(compressed, 5, field) || compressed.size() >= field.size()) return field;
    std::string body;
    AppendChatField(body, kChatFieldGzip, "gzip");
    body += compressed;
    return body;
}

bool SignChatPacket(std::string& body, std::string_view privateKeyDer, const PeerId& sender,
                    const PeerId& receiver, uint32_t sequence) {
    std::string signature = RsaSign(privateKeyDer, SignedDigest(body, sender, receiver, sequence));
    std::string packet;
    if (signature.empty() || !AppendChatField(packet, kChatFieldSignature, signature)) return false;
    packet += body;
    body.swap(packet);
    return true;
}

bool VerifyChatPacket(std::string_view packet, std::string_view publicKeyDer, const PeerId& sender,
                      const PeerId& receiver, uint32_t sequence) {
    CChatFieldReader reader(packet);
    ChatField field;
    // The signature has to be the first field, since the digest is taken over everything behind
    // it.
    if (!reader.Next(field) || field.type != kChatFieldSignature) return false;
    return RsaVerify(publicKeyDer, SignedDigest(reader.Rest(), sender, receiver, sequence),
                     field.value);
}

std::string StripControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<uint8_t>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}
