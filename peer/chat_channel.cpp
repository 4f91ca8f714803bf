/*
 * Keeps one chat room in memory: it signs and stores our own messages, takes in received ones,
 * decodes them to text and saves or restores them as XML. The store holds packets in wire form and
 * DecodeMessage opens them on demand, so nothing decoded is cached. Append is the way in for new
 * messages, which keeps trimming and absolute indices in step. Names come from two lists, members
 * present and nick records, and a peer that returns is moved from the second to the first.
 * AddReceivedMessage checks nothing itself, so OnStatusMessage has to run before it.
 */
#include "peer/chat_channel.h"

#include <sys/stat.h>

#include <atomic>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/paths.h"
#include "core/string_utils.h"
#include "core/xml_document.h"
#include "peer/chat_packet.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/text_codec.h"

namespace {

// SaveLog fills this shell with Message elements. LoadLog spells the same root name in its path,
// so the two have to change together.
constexpr char kLogTemplate[] =
    "<?xml version='1.0' ?>\n"
    "<VarnowenLog Author=\"Pelladyn\" Version=\"0.1\">\n</VarnowenLog>";

// Wall-clock seconds: the time of a message, shown and logged.
uint32_t Now() {
    return static_cast<uint32_t>(platform::Time());
}

// Monotonic seconds, for the idle and rate windows.
uint32_t Seconds() {
    // Callers subtract two of these values as unsigned numbers, so an age stays right even when
    // the 32-bit count wraps.
    return static_cast<uint32_t>(platform::MonotonicSeconds());
}

bool IsEveryone(const PeerId& id) {
    return id[0] == 0xFF;
}

// A nick or text from a packet (UTF-8) as it is shown and logged.
std::string ShownText(std::string_view utf8) {
    return StripControlCharacters(ConvertToAnsi(utf8.data(), utf8.size(), platform::kCodePageUtf8));
}

// The cut comes last, so characters that were stripped do not use up the limit of 50.
std::string ShownNick(std::string_view utf8) {
    return CutUtf8(ShownText(utf8), kMaxChatNickLength);
}

bool IdFromBytes(const std::string& bytes, PeerId& id) {
    // The id has a fixed size, so the length is tested before the copy; on false the id is left
    // untouched.
    if (bytes.size() != kPeerIdSize) return false;
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return true;
}

}  // namespace

const PeerId kChatEveryone = [] {
    PeerId id;
    id.fill(0xFF);
    return id;
}();

uint32_t NextOwnChatSequence() {
    // All rooms share this counter, hence the atomic. When a fetch gives 0xFFFFFFFF, the value
    // reserved for log entries, the counter has already wrapped, and the second fetch yields 0 if
    // no other thread came between.
    static std::atomic<uint32_t> next{platform::SecureRandomUInt32()};
    uint32_t value = next.fetch_add(1);
    if (value == kChatLoggedSequence) value = next.fetch_add(1);
    return value;
}

// --- our own messages ---

bool CChatChannel::StoreOwn(const PeerId& receiver, std::string body) {
    ChatMessage message;
    message.senderId = GetOwnId();
    message.receiverId = receiver;
    message.sequence = NextOwnChatSequence();
    // The signature covers both ids and the sequence, so they are set before signing and must not
    // change afterwards. On failure nothing is stored, though the sequence number stays used up.
    if (!SignChatPacket(body, m_identity->keys.privateKey, message.senderId, receiver,
                        message.sequence))
        return false;
    message.packet = std::move(body);
    message.time = Now();
    Append(std::move(message));
    return true;
}

// Every status carries our public key, because a room that does not know us yet can check a login
// only with the key inside it. An empty extra leaves its field out altogether.
bool CChatChannel::PostStatus(int statusIndex, const std::string& nick, const std::string& extra) {
    std::string_view word = ChatStatusWord(statusIndex);
    if (word.empty()) return false;
    std::string body;
    if (!AppendChatField(body, kChatFieldPublicKey, m_identity->keys.publicKey) ||
        !AppendChatField(body, kChatFieldStatus, word) ||
        !AppendChatField(body, kChatFieldNick, AnsiToUtf8(nick)) ||
        (!extra.empty() && !AppendChatField(body, kChatFieldExtra, extra)))
        return false;
    if (!StoreOwn(kChatEveryone, std::move(body))) return false;
    // Our own name is kept as a nick record, which DecodeMessage falls back on when our id is not
    // among the members. A new nick overwrites the old one, so messages already stored are logged
    // under the new name too.
    int32_t record = FindNickRecord(GetOwnId());
    if (record >= 0) {
        m_nickRecords[record].nick = nick;
    } else {
        AppendNickRecord({GetOwnId(), nick, true});
    }
    return true;
}

bool CChatChannel::PostPublicMessage(const std::string& text) {
    // The limit counts the bytes of the text as given, before the conversion to UTF-8 can lengthen
    // it.
    if (text.size() > kMaxChatTextLength) return false;
    return StoreOwn(kChatEveryone, MakeChatTextBody(AnsiToUtf8(text)));
}

bool CChatChannel::PostPrivateMessage(int32_t memberIndex, const std::string& text) {
    if (memberIndex < 0 || size_t(memberIndex) >= m_members.size()) return false;
    if (text.size() > kMaxChatTextLength) return false;
    const ChatMember& member = m_members[memberIndex];
    std::string body = MakeChatTextBody(AnsiToUtf8(text));

    // RSA can carry only a short plaintext, so it wraps a random session key and the text is
    // scrambled under that key. The key is as long as the member's RSA key can take; a length of 0
    // is refused.
    size_t keyLength = RsaMaxPlaintextLength(member.publicKey);
    if (keyLength == 0) return false;
    std::string sessionKey;
    RandomBytes(sessionKey, keyLength);
    std::string encryptedKey;
    if (!RsaEncrypt(member.publicKey, sessionKey, encryptedKey)) return false;
    // Scrambles a copy, since the plain body is still needed for m_sentPrivateCopies below.
    std::string scrambled = body;
    ScrambleString(sessionKey, scrambled);
    std::string packet;
    if (!AppendChatField(packet, kChatFieldSessionKey, encryptedKey)) return false;
    // The scrambled bytes follow the key field without a field header of their own. DecodeInto
    // takes them as whatever remains after that field.
    packet += scrambled;

    ChatMessage message;
    message.senderId = GetOwnId();
    message.receiverId = member.peerId;
    message.sequence = NextOwnChatSequence();
    message.time = Now();
    // Signs the encrypted form, so anyone with our public key can check the packet without being
    // able to read it.
    if (!SignChatPacket(packet, m_identity->keys.privateKey, message.senderId, message.receiverId,
                        message.sequence))
        return false;
    // Only the receiver's private key opens the packet, so the plain body is kept aside for our
    // own view. It carries the same ids and sequence, by which DecodeMessage finds it, and is
    // copied before Append takes the message away.
    ChatMessage copy = message;
    copy.packet = std::move(body);
    m_sentPrivateCopies.push_back(std::move(copy));
    if (m_sentPrivateCopies.size() > kMaxChatMessages) m_sentPrivateCopies.pop_front();
    message.packet = std::move(packet);
    Append(std::move(message));
    return true;
}

void CChatChannel::DropLastMessage() {
    if (!m_messages.empty()) m_messages.pop_back();
}

// --- the store ---

uint32_t CChatChannel::Append(ChatMessage message) {
    // The increment belongs to the pop, or every index still held would name its neighbour. With
    // 4096 messages and m_firstIndex 0, the next append drops index 0, sets m_firstIndex to 1 and
    // returns 4096.
    m_messages.push_back(std::move(message));
    if (m_messages.size() > kMaxChatMessages) {
        m_messages.pop_front();
        ++m_firstIndex;
    }
    return GetMessageCount() - 1;
}

ChatMessage* CChatChannel::GetMessage(uint32_t index) {
    // With m_firstIndex 10 and five messages held, indices 10 to 14 are found, while 9 and 15 give
    // null.
    if (index < m_firstIndex || index - m_firstIndex >= m_messages.size()) return nullptr;
    return &m_messages[index - m_firstIndex];
}

const ChatMessage* CChatChannel::GetMessage(uint32_t index) const {
    // Relies on the other overload changing nothing in the channel.
    return const_cast<CChatChannel*>(this)->GetMessage(index);
}

int32_t CChatChannel::FindMessage(const PeerId& sender, const PeerId& receiver,
                                  uint32_t sequence) const {
    // Goes from the newest back, so the latest of several matches wins. Log entries share one
    // sequence, so a search for it finds just the last one between the two ids.
    for (size_t i = m_messages.size(); i-- > 0;) {
        const ChatMessage& m = m_messages[i];
        if (m.sequence == sequence && m.senderId == sender && m.receiverId == receiver)
            return static_cast<int32_t>(m_firstIndex + i);
    }
    return -1;
}

// Neither verifies nor counts against the author's rate. An empty packet makes a placeholder that
// SetMessageBody can fill later under the same index.
uint32_t CChatChannel::AddReceivedMessage(const PeerId& sender, const PeerId& receiver,
                                          uint32_t sequence, const std::string& packet) {
    ChatMessage message;
    message.senderId = sender;
    message.receiverId = receiver;
    message.sequence = sequence;
    message.packet = packet;
    message.time = Now();
    return Append(std::move(message));
}

void CChatChannel::SetMessageBody(uint32_t index, const std::string& packet) {
    // An index dropped in the meantime is ignored silently. The new packet is not verified here,
    // and the message keeps its original time.
    if (ChatMessage* m = GetMessage(index)) m->packet = packet;
}

// False for an index no longer held. Emptiness is the sole mark, so a packet freed by
// ReleaseRelayedBody reads as missing too.
bool CChatChannel::IsBodyMissing(uint32_t index) const {
    const ChatMessage* m = GetMessage(index);
    return m && m->packet.empty();
}

void CChatChannel::ReleaseRelayedBody(uint32_t index) {
    ChatMessage* m = GetMessage(index);
    // A private message of ours to someone else passes this test as well; its text still comes
    // from m_sentPrivateCopies.
    if (!m || m->pendingSends != 0 || IsEveryone(m->receiverId) || m->receiverId == GetOwnId())
        return;
    // Swapping with a temporary gives the memory back, where clear() may keep the capacity.
    std::string().swap(m->packet);
}

// Rebuilds a log entry as an unsigned packet of nick and text, so DecodeMessage reads it like any
// other message. The logged id is the receiver of a private message we sent and the sender in the
// other two cases.
void CChatChannel::AddLoggedMessage(const PeerId& loggedId, bool sentByUs, bool sentToUs,
                                    const std::string& nick, const std::string& text,
                                    uint32_t time) {
    ChatMessage message;
    if (sentByUs) {
        message.senderId = GetOwnId();
        message.receiverId = loggedId;
    } else if (sentToUs) {
        message.senderId = loggedId;
        message.receiverId = GetOwnId();
    } else {
        message.senderId = loggedId;
        message.receiverId = kChatEveryone;
    }
    message.sequence = kChatLoggedSequence;
    // Cut to the field limit because AppendChatField refuses a longer value whole, which would
    // lose the nick or text.
    AppendChatField(message.packet, kChatFieldNick, AnsiToUtf8(nick).substr(0, kMaxChatFieldValue));
    AppendChatField(message.packet, kChatFieldText, AnsiToUtf8(text).substr(0, kMaxChatFieldValue));
    message.time = time;
    Append(std::move(message));
}

// Counts as it answers, so call it once per new message. A window starts with the author's first
// message: the 31st within 60 seconds is refused, and once 60 seconds have passed the entry is
// erased and counting starts again. Refused messages do not prolong the window.
bool CChatChannel::AdmitNewMessage(const PeerId& author) {
    uint32_t now = Seconds();
    // Forget windows that have ended, so the map stays as small as the set
    // of recent authors.
    for (auto it = m_authorRates.begin(); it != m_authorRates.end();) {
        it = (now - it->second.start >= 60) ? m_authorRates.erase(it) : std::next(it);
    }
    auto found = m_authorRates.find(author);
    if (found == m_authorRates.end()) {
        // The table holds 1024 authors at most. When it is full, an author not in it is refused
        // until some window ends, while those already in it go on as before.
        if (m_authorRates.size() >= kMaxChatMembers * 4) return false;
        m_authorRates[author] = {now, 1};
        return true;
    }
    if (found->second.count >= kMaxChatMessagesPerAuthorPerMinute) return false;
    ++found->second.count;
    return true;
}

// --- checks ---

bool CChatChannel::VerifyMessage(const PeerId& sender, const PeerId& receiver, uint32_t sequence,
                                 const std::string& packet) const {
    int32_t m = FindMember(sender);
    // Without a member entry there is no key to check against, so an unknown sender fails.
    if (m < 0) return false;
    return VerifyChatPacket(packet, m_members[m].publicKey, sender, receiver, sequence);
}

// Gathers the fields first, then acts on the status word: a login adds or renames, a logout
// removes, anything else just refreshes lastSeen. No member is changed before the signature has
// passed. The two results are separate: a member not listened to may send a text that verifies and
// is still refused.
bool CChatChannel::OnStatusMessage(const PeerId& sender, const PeerId& receiver, uint32_t sequence,
                                   const std::string& packet, bool& verified) {
    verified = false;
    int32_t m = FindMember(sender);
    // A message without its body has no signature to check yet. It is let through with verified
    // still false, unless it comes from a member we do not listen to.
    if (packet.empty()) return m < 0 || m_members[m].listened;

    // These two views point into the packet; AddMember is given its own copy of the key.
    std::string_view key;
    std::string_view status;
    std::string nick;
    int64_t completedSize = -1;
    bool hasStatus = false;
    CChatFieldReader reader(packet);
    ChatField field;
    while (reader.Next(field)) {
        // What follows these markers is compressed or scrambled data, not fields, so the walk has
        // to end here.
        if (field.type == kChatFieldGzip || field.type == kChatFieldSessionKey) break;
        switch (field.type) {
            case kChatFieldPublicKey:
                key = field.value;
                break;
            case kChatFieldStatus:
                status = field.value;
                hasStatus = true;
                break;
            case kChatFieldNick:
                nick = ShownNick(field.value);
                break;
            case kChatFieldExtra: {
                CBencodeMap extra;
                int64_t size = 0;
                // Reset first, so the last extra field alone counts, even when it does not parse.
                // A bencoded dictionary begins with 'd'.
                completedSize = -1;
                if (!field.value.empty() && field.value[0] == 'd' && extra.Parse(field.value) &&
                    extra.GetInt64("completed_size", size))
                    completedSize = size;
                break;
            }
            default:
                break;
        }
    }

    if (hasStatus && status == ChatStatusWord(kChatStatusLogin)) {
        if (m < 0) {
            // The key comes with the login; the login must be signed by it.
            if (key.empty() || m_members.size() >= kMaxChatMembers) return false;
            if (!VerifyChatPacket(packet, key, sender, receiver, sequence)) return false;
            verified = true;
            return AddMember(sender, nick, std::string(key), completedSize);
        }
        ChatMember& member = m_members[m];
        if (!member.listened) return false;
        // A known member keeps the key of its first login.
        if (!VerifyChatPacket(packet, member.publicKey, sender, receiver, sequence)) return false;
        verified = true;
        member.lastSeen = Seconds();
        // The member's own entry is left out of the comparison. If "Ann" is taken and this member
        // became "Ann#1", a repeated login as "Ann" yields "Ann#1" again, not "Ann#2".
        if (nick != member.nick) member.nick = UniqueNick(nick, m);
        return true;
    }
    if (hasStatus && status == ChatStatusWord(kChatStatusLogout)) {
        if (m < 0 || !VerifyMessage(sender, receiver, sequence, packet)) return false;
        verified = true;
        RemoveMember(m);
        return true;
    }
    if (m < 0) return false;  // only members are heard
    if (!VerifyMessage(sender, receiver, sequence, packet)) return false;
    verified = true;
    // Refreshed before the listened flag is looked at, so a member we ignore still counts as
    // present for PurgeIdleMembers.
    m_members[m].lastSeen = Seconds();
    return m_members[m].listened;
}

// Gives as much as can be known: message is null for an index not held, and text stays empty when
// the packet is missing, does not open or has no text. The message pointer leads into the store,
// so use it before the store changes.
ChatLine CChatChannel::DecodeMessage(uint32_t index) const {
    ChatLine line;
    line.message = GetMessage(index);
    if (!line.message) return line;
    const ChatMessage& message = *line.message;
    const std::string* packet = &message.packet;
    // The id whose name goes with the line: the sender, or the receiver when the message is our
    // own private one.
    const PeerId* lookup = &message.senderId;
    if (!IsEveryone(message.receiverId)) {
        if (message.senderId == GetOwnId()) {
            line.privateFromMe = true;
            lookup = &message.receiverId;
            // When no copy matches, the stored packet itself is read. That is how our private
            // messages from the log are decoded, as they hold plain fields.
            for (const ChatMessage& copy : m_sentPrivateCopies) {
                if (copy.sequence == message.sequence && copy.senderId == message.senderId &&
                    copy.receiverId == message.receiverId) {
                    packet = &copy.packet;
                    break;
                }
            }
        } else if (message.receiverId == GetOwnId()) {
            line.privateToMe = true;
        } else {
            return line;  // between others
        }
    }
    if (packet->empty()) return line;
    if (!DecodeInto(*packet, line)) return line;

    int32_t m = FindMember(*lookup);
    if (m >= 0) {
        line.memberIndex = m;
        line.fromMemberList = true;
    } else {
        line.memberIndex = FindNickRecord(*lookup);
    }
    return line;
}

// Walks the fields, descending into scrambled and gzip layers. False when a
// layer does not open.
bool CChatChannel::DecodeInto(std::string data, ChatLine& line) const {
    // A long private text has two layers: the session key opens the first, gzip the second, and
    // the text field lies inside. A third layer is refused.
    int layers = 0;
    for (;;) {
        CChatFieldReader reader(data);
        ChatField field;
        std::string next;
        bool descend = false;
        while (!descend && reader.Next(field)) {
            if (field.type == kChatFieldText) {
                line.text = ShownText(field.value);
            } else if (field.type == kChatFieldSessionKey) {
                std::string sessionKey;
                next = std::string(reader.Rest());
                if (++layers > kMaxChatLayers ||
                    !RsaDecrypt(m_identity->keys.privateKey, field.value, sessionKey) ||
                    !DescrambleString(sessionKey, next))
                    return false;
                line.privateToMe = true;
                descend = true;
            } else if (field.type == kChatFieldGzip && field.value == "gzip") {
                if (++layers > kMaxChatLayers ||
                    !GunzipString(next, reader.Rest(), kMaxChatInflatedLength))
                    return false;
                descend = true;
            }
        }
        // Fields of no interest here, such as the signature, were simply stepped over. The reader
        // and field point into data, so it is replaced only now that both are finished with.
        if (!descend) return true;
        data.swap(next);
    }
}

// --- members ---

int32_t CChatChannel::FindMember(const PeerId& peerId) const {
    // The result is a position, not a lasting handle: removing or purging members shifts the later
    // ones.
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].peerId == peerId) return static_cast<int32_t>(i);
    return -1;
}

int32_t CChatChannel::FindNickRecord(const PeerId& peerId) const {
    for (size_t i = 0; i < m_nickRecords.size(); ++i)
        if (m_nickRecords[i].peerId == peerId) return static_cast<int32_t>(i);
    return -1;
}

int32_t CChatChannel::FindMemberByNick(const std::string& nick) const {
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].nick == nick) return static_cast<int32_t>(i);
    return -1;
}

std::string CChatChannel::UniqueNick(const std::string& nick, int32_t except) const {
    auto taken = [&](const std::string& candidate) {
        int32_t i = FindMemberByNick(candidate);
        return i >= 0 && i != except;
    };
    if (!taken(nick)) return nick;
    // With "Ann" and "Ann#1" present, another "Ann" becomes "Ann#2". The member list is finite, so
    // a free number turns up. The suffix is added on top of the nick length limit.
    for (int32_t n = 1;; ++n) {
        std::string candidate = nick + "#" + IntToString(n);
        if (!taken(candidate)) return candidate;
    }
}

bool CChatChannel::AddMember(const PeerId& peerId, const std::string& nick,
                             const std::string& publicKey, int64_t completedSize) {
    if (m_members.size() >= kMaxChatMembers || FindMember(peerId) >= 0) return false;
    ChatMember member;
    member.peerId = peerId;
    // A returning peer gets its listened flag back from its record, so leaving and rejoining does
    // not reset it. The record then goes, as the member entry supplies the name.
    int32_t record = FindNickRecord(peerId);
    if (record >= 0) {
        member.listened = m_nickRecords[record].listened;
        m_nickRecords.erase(m_nickRecords.begin() + record);
    }
    member.lastSeen = Seconds();
    member.nick = UniqueNick(nick, -1);
    member.publicKey = publicKey;
    member.completedSize = completedSize;
    m_members.push_back(std::move(member));
    return true;
}

void CChatChannel::RemoveMember(int32_t index) {
    if (index < 0 || size_t(index) >= m_members.size()) return;
    const ChatMember& member = m_members[index];
    // A nick record is worth keeping only if some stored message of this member still shows text;
    // one is enough. The member reference points into m_members, so the erase has to come last.
    for (uint32_t i = GetFirstMessageIndex(); i < GetMessageCount(); ++i) {
        const ChatMessage* m = GetMessage(i);
        if (m->senderId != member.peerId || m->packet.empty()) continue;
        if (!DecodeMessage(i).text.empty()) {
            AppendNickRecord({member.peerId, member.nick, member.listened});
            break;
        }
    }
    m_members.erase(m_members.begin() + index);
}

void CChatChannel::PurgeIdleMembers() {
    uint32_t now = Seconds();
    std::erase_if(m_members, [now](const ChatMember& member) {
        // A silence of exactly 360 seconds is still allowed; at 361 the member goes.
        return now - member.lastSeen > kChatMemberIdleSeconds;
    });
}

// Does not look for an existing record of the same id. Beyond 1024 the oldest is erased, which
// shifts the positions FindNickRecord returned earlier.
void CChatChannel::AppendNickRecord(const ChatNickRecord& record) {
    m_nickRecords.push_back(record);
    if (m_nickRecords.size() > kMaxChatNickRecords) m_nickRecords.erase(m_nickRecords.begin());
}

void CChatChannel::ClearMessages() {
    // Moves the first index past everything dropped, so it must read the size before the clear.
    // With first index 10 and five messages it becomes 15, and the next message gets 15.
    m_firstIndex += static_cast<uint32_t>(m_messages.size());
    m_messages.clear();
    m_sentPrivateCopies.clear();
}

// --- the log ---

bool CChatChannel::SaveLog(const std::string& path) const {
    // An empty room removes an earlier log, so cleared messages do not come back with the next
    // load.
    if (m_messages.empty()) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) DeleteFileSafe(path);
        return true;
    }
    CXmlDocument document;
    if (!document.LoadXml(kLogTemplate)) return false;
    XmlNode root = document.GetRootElement();
    for (uint32_t i = GetFirstMessageIndex(); i < GetMessageCount(); ++i) {
        ChatLine line = DecodeMessage(i);
        // Status messages and private messages between others decode to no text and are left out
        // of the log.
        if (line.text.empty()) continue;
        XmlNode element;
        if (!document.AppendTextElement(element, root, "Message", line.text)) return false;
        if (line.memberIndex >= 0) {
            const std::string& nick = line.fromMemberList ? m_members[line.memberIndex].nick
                                                          : m_nickRecords[line.memberIndex].nick;
            XmlSetAttribute(element, "nick", nick);
        }
        const ChatMessage& m = *line.message;
        // The attribute name records the direction, and LoadLog tells the three cases apart by it.
        if (line.privateFromMe) {
            XmlSetAttribute(element, "pm_to", IdToHex(m.receiverId));
        } else if (line.privateToMe) {
            XmlSetAttribute(element, "pm_from", IdToHex(m.senderId));
        } else {
            XmlSetAttribute(element, "from", IdToHex(m.senderId));
        }
        XmlSetAttributeInt64(element, "time", static_cast<int64_t>(m.time));
    }
    return document.SaveFormatted(path);
}

bool CChatChannel::LoadLog(const std::string& path) {
    CXmlDocument document;
    if (!document.Load(path)) return false;
    XmlNodeList nodes;
    if (!document.SelectNodes("//VarnowenLog[0]/*", nodes)) return false;
    for (XmlNode node : nodes) {
        std::string text, nick, idText;
        XmlGetText(node, text);
        XmlGetAttribute(node, "nick", nick);
        bool sentByUs = XmlGetAttribute(node, "pm_to", idText);
        bool sentToUs = !sentByUs && XmlGetAttribute(node, "pm_from", idText);
        // An element without any of the three id attributes names nobody:
        // it is skipped, as is one whose id is not 20 bytes.
        if (!sentByUs && !sentToUs && !XmlGetAttribute(node, "from", idText)) continue;
        std::string idBytes;
        PeerId id;
        if (!HexDecode(idText, idBytes) || !IdFromBytes(idBytes, id)) continue;
        int64_t time = 0;
        XmlGetAttributeInt64(node, "time", time);
        // The nick is cleaned before it becomes a record; the text is cleaned later, when
        // DecodeInto reads it. The first entry seen for an id sets its nick, unless a record
        // exists already.
        nick = ShownNick(nick);
        if (FindNickRecord(id) < 0) AppendNickRecord({id, nick, true});
        AddLoggedMessage(id, sentByUs, sentToUs, nick, text, static_cast<uint32_t>(time));
    }
    return true;
}
