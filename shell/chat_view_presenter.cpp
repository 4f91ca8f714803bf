/*
 * Turns the selected task's chat into output text and member rows, and the user's input into
 * commands or messages. Refresh drives the display: it compares the selected task and its room
 * with those shown, starts over when either changed, then formats messages from Channel(), which
 * is the live room's channel or the saved log's. m_rowIds ties each member row to a peer id for
 * the click handlers. Text for the window passes through CChatOutputBuffer, which decides when it
 * may be inserted. The engine source at the end answers from whichever task is selected at the
 * moment of the call.
 */
#include "shell/chat_view_presenter.h"

#include <algorithm>

#include "core/language.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "engine/engine_api.h"
#include "engine/task.h"
#include "engine/task_peers.h"
#include "engine/task_snapshot.h"
#include "peer/chat_room.h"
#include "platform/clock.h"
#include "shell/shown_tasks.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// Fills every "${NICK_NAME}" in a language text. The search resumes behind the inserted nick, so a
// nick that itself contains the variable is not expanded again and cannot loop forever.
std::string WithNick(TextKey key, const std::string& nick) {
    std::string text = LanguageText(key);
    const std::string variable = "${NICK_NAME}";
    for (size_t at = text.find(variable); at != std::string::npos;
         at = text.find(variable, at + nick.size()))
        text.replace(at, variable.size(), nick);
    return text;
}

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

// Indenting continuation lines keeps them apart from real chat lines, which begin with a time in
// brackets. For example "a\n\nb\n" becomes "a\r\n    b\r\n": the double break collapses into one.
std::string IndentChatLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!IsLineBreak(text[i])) {
            out += text[i++];
            continue;
        }
        while (i < text.size() && IsLineBreak(text[i])) ++i;
        out += i < text.size() ? "\r\n    " : kCrLf;
    }
    return out;
}

std::string DecorateChatNick(const std::string& nick, int64_t size, int64_t totalSize) {
    std::string text = nick.empty() ? LanguageText(TextKey::Chat_NickAnonymous) : nick;
    // Only -1 means an unknown size; another negative size shows as 0%.
    if (size != -1 && totalSize > 0) {
        // Peers send the size: no overflow, and never beyond the torrent.
        int64_t share = 0;
        if (size >= totalSize)
            share = 100;
        else if (size > 0)
            share = int64_t((static_cast<unsigned __int128>(size) * 100) / uint64_t(totalSize));
        // The division drops the fraction, so 999 of 1000 shows 99% and 100% appears only for a
        // complete size. The 128-bit product above keeps size * 100 from overflowing.
        text += Concat("[", Int64ToString(share), "%]");
    }
    return text;
}

// The send interval counts from construction, so a message within the first three seconds is
// refused as well.
CChatViewPresenter::CChatViewPresenter(IChatViewSource& source, IChatViewSink& sink)
    : m_source(source), m_sink(sink), m_lastSend(source.NowMs()) {}

CChatViewPresenter::~CChatViewPresenter() = default;

void CChatViewPresenter::Initialise() {
    if (!m_source.IsChatEnabled()) {
        m_sink.ClearOutput();
        m_sink.AppendOutput(LanguageText(TextKey::Chat_PromptDisabled));
    }
    UpdateTargetLabel();
}

// Null when no task is shown, which includes a task whose chat is disabled. Callers treat that as
// nothing to list or address.
CChatChannel* CChatViewPresenter::Channel() {
    if (!m_task) return nullptr;
    if (m_room) return &m_room->GetChannel();
    return m_savedLog.get();
}

// Call it only after m_task and m_room have their new values, since they decide whether a saved
// log is opened.
void CChatViewPresenter::StartOver() {
    m_lastShown = -1;
    m_pending.clear();
    m_savedLog.reset();
    if (m_task && !m_room) {
        // A stopped task: its saved log, read once, shown as it is.
        m_logIdentity.peerId = m_source.GetOwnPeerId();
        // The channel gets a pointer to m_logIdentity, so the peer id is filled in first. The
        // identity is declared before m_savedLog and thus destroyed after it.
        m_savedLog = std::make_unique<CChatChannel>(&m_logIdentity);
        const std::string path = m_source.GetChatLogPath();
        if (!path.empty()) m_savedLog->LoadLog(path);
    }
}

void CChatViewPresenter::FormatLine(const ChatLine& line, std::string& out) {
    // A line without text or message adds nothing, not even a time stamp.
    if (line.text.empty() || !line.message) return;
    const CChatChannel* channel = Channel();
    std::string nick;
    int64_t size = -1;
    if (channel && line.memberIndex >= 0) {
        const size_t i = size_t(line.memberIndex);
        // memberIndex counts in one of two lists, and fromMemberList says which. Nick records give
        // no size here, so such a sender is shown without a percentage; an index out of range
        // leaves the nick empty, which becomes the anonymous one.
        if (line.fromMemberList && i < channel->GetMembers().size()) {
            nick = channel->GetMembers()[i].nick;
            size = channel->GetMembers()[i].completedSize;
        } else if (!line.fromMemberList && i < channel->GetNickRecords().size()) {
            nick = channel->GetNickRecords()[i].nick;
        }
    }
    const std::string decorated = DecorateChatNick(nick, size, m_totalSize);
    const TextKey prefix = line.privateFromMe ? TextKey::Chat_PmToOther
                           : line.privateToMe ? TextKey::Chat_PmToMe
                                              : TextKey::Chat_MessagePublic;
    out += Concat("[", FormatTimeOfDay(time_t(line.message->time)), "] ");
    out += WithNick(prefix, decorated);
    out += IndentChatLineBreaks(line.text) + kCrLf;
}

void CChatViewPresenter::Refresh() {
    if (!m_source.HasSelection()) return;
    std::string text;
    bool changed = false;
    const void* selected = m_source.GetSelectedTask();
    CChatRoom* room = selected ? m_source.GetLiveRoom() : nullptr;
    // The serial tells a new room from the old one even if it was allocated at the same address.
    const uint64_t serial = room ? room->GetSerial() : 0;
    if (selected != m_task) {
        m_task = selected;
        m_room = room;
        m_roomSerial = serial;
        changed = true;
        if (!m_source.IsChatEnabled()) {
            // With m_task null, the next Refresh sees the selected task as a change again, so chat
            // that has been enabled meanwhile is picked up.
            m_task = nullptr;
            text = LanguageText(TextKey::Chat_PromptDisabled) + kCrLf;
        } else if (m_task && !m_source.IsTaskChatEnabled()) {
            m_task = nullptr;
            text = LanguageText(TextKey::Chat_PromptDisabledInTask) + kCrLf;
        }
        if (!m_task) {
            m_room = nullptr;
            m_roomSerial = 0;
        }
        // Runs after the disabled cases have nulled m_task, so no log is read for a task whose
        // chat is off.
        StartOver();
    } else if (m_task && (room != m_room || serial != m_roomSerial)) {
        // The task started or stopped: another room, shown from its start.
        m_room = room;
        m_roomSerial = serial;
        changed = true;
        StartOver();
    }

    std::vector<ChatMemberRow> rows;
    // Emptied even when there is no channel, so a click on an old row fails the range check in the
    // handlers.
    m_rowIds.clear();
    if (CChatChannel* channel = Channel()) {
        // Must precede FormatLine and the member rows, which both compute their percentages from
        // it.
        m_totalSize = m_source.GetTaskTotalSize();
        // Comes before the message range is read, so that whatever it loads is seen in this same
        // pass.
        if (m_room) m_room->LoadLogOnce();
        if (changed) text += m_source.GetTaskComment() + kCrLf;

        // These messages had no packet when they were first met. They are tried before the newer
        // ones; an entry leaves the queue when its packet is there or the channel no longer has
        // the message.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            const ChatMessage* message = channel->GetMessage(*it);
            if (!message) {
                it = m_pending.erase(it);
            } else if (!message->packet.empty()) {
                FormatLine(channel->DecodeMessage(*it), text);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }

        const PeerId own = channel->GetOwnId();
        const uint32_t end = channel->GetMessageCount();
        // Starts no lower than the oldest message still held: with 9 shown last and 15 the first
        // index, it begins at 15. The signed 64-bit index lets -1 stand for nothing shown.
        for (int64_t j = std::max<int64_t>(m_lastShown + 1, channel->GetFirstMessageIndex());
             j < int64_t(end); ++j) {
            const uint32_t index = uint32_t(j);
            const ChatMessage* message = channel->GetMessage(index);
            if (!message) continue;
            const bool everyone = message->receiverId[0] == 0xFF;
            const bool toMe = message->receiverId == own;
            // Waiting makes sense only for a message meant for this user or for everyone, the
            // latter marked by a first id byte of 0xFF. Others are handed on at once, and
            // FormatLine drops them if they decode to no text.
            if (!message->packet.empty() || (!everyone && !toMe)) {
                FormatLine(channel->DecodeMessage(index), text);
                m_lastShown = j;
            } else if (std::find(m_pending.begin(), m_pending.end(), index) == m_pending.end()) {
                m_pending.push_back(index);
            }
        }

        for (const ChatMember& member : channel->GetMembers()) {
            // Rows and m_rowIds are filled in the same order, because the handlers get only a row
            // number.
            rows.push_back({DecorateChatNick(member.nick, member.completedSize, m_totalSize),
                            member.listened});
            m_rowIds.push_back(member.peerId);
        }
    }
    m_sink.SetMemberRows(rows);
    // Clearing comes before the append, or the new task's first lines would be wiped with the old
    // text.
    if (changed) m_sink.ClearOutput();
    // Bare line feeds (a torrent's comment) become line breaks too.
    if (!text.empty()) m_sink.AppendOutput(LfToCrLf(text));
}

// Returns false for text that is no command, which Send then treats as a message.
bool CChatViewPresenter::RunCommand(const std::string& text) {
    if (text == "/?" || text == "/help") {
        m_sink.AppendOutput(LanguageText(TextKey::Chat_PromptCommandHelp));
    } else if (text == "/clear") {
        Clear();
    } else if (text == "/nick") {
        m_sink.AppendOutput(WithNick(TextKey::Chat_PromptNickDisplay, m_source.GetNick()) + kCrLf);
    } else if (text.size() >= 7 && text.compare(0, 6, "/nick ") == 0) {
        m_source.SetNick(text.substr(6));
        // The nick is read back from the source rather than taken from the input, so the reply
        // shows the value in effect.
        m_sink.AppendOutput(WithNick(TextKey::Chat_PromptNickChanged, m_source.GetNick()) + kCrLf);
    } else {
        return false;
    }
    return true;
}

void CChatViewPresenter::Send() {
    if (!m_source.IsChatEnabled()) {
        m_sink.ShowMessage(LanguageText(TextKey::Chat_PromptDisabled));
        return;
    }
    const std::string text = m_sink.GetInput();
    if (text.empty()) return;
    // Commands run before the interval and task checks, so they work with no task selected and do
    // not delay the next message.
    if (RunCommand(text)) {
        m_sink.ClearInput();
        return;
    }
    const uint32_t now = m_source.NowMs();
    // Whole seconds are compared: 2999 ms counts as 2 and is refused, 3000 ms passes. The unsigned
    // subtraction stays right when the tick counter wraps: from 4294966296 to 2000 it gives 3000.
    if ((now - m_lastSend) / 1000 < kSendIntervalMs / 1000) {
        m_sink.AppendOutput(LanguageText(TextKey::Chat_PromptSendInterval) + kCrLf);
        return;
    }
    if (!m_source.GetSelectedTask() || !m_source.IsTaskRunning()) return;
    const std::string body = IndentChatLineBreaks(text);
    // A failed send keeps the input and the old time, so the user can retry immediately.
    if (m_source.SendChat(body, m_privateMode ? &m_target : nullptr)) {
        m_sink.ClearInput();
        m_lastSend = now;
    }
}

// Brings label, PM box and m_privateMode into agreement. Private mode survives only if the target
// is found in the current channel; a missing member falls back to everyone with a hint, a missing
// channel does so silently.
void CChatViewPresenter::UpdateTargetLabel() {
    CChatChannel* channel = Channel();
    if (m_privateMode && channel) {
        const int32_t member = channel->FindMember(m_target);
        if (member >= 0) {
            m_sink.SetTargetLabel(
                WithNick(TextKey::Chat_SendToUser, channel->GetMembers()[size_t(member)].nick));
            return;
        }
        m_privateMode = false;
        m_sink.SetPmChecked(false);
        m_sink.AppendOutput(LanguageText(TextKey::Chat_PromptPMHelp) + kCrLf);
        // The label no longer names someone who is gone.
        m_sink.SetTargetLabel(LanguageText(TextKey::Chat_SendToAll));
        return;
    }
    m_privateMode = false;
    m_sink.SetPmChecked(false);
    m_sink.SetTargetLabel(LanguageText(TextKey::Chat_SendToAll));
}

void CChatViewPresenter::OnPmClicked(bool checked) {
    if (!m_source.IsChatEnabled()) {
        m_sink.ShowMessage(LanguageText(TextKey::Chat_PromptDisabled));
        return;
    }
    m_privateMode = checked;
    // May switch private mode off again when the target is not among the members.
    UpdateTargetLabel();
}

void CChatViewPresenter::OnMemberChecked(size_t row, bool checked) {
    CChatChannel* channel = Channel();
    if (!channel || row >= m_rowIds.size()) return;
    // The row is resolved through the peer id because the member list may have changed since the
    // rows were built. The flag is kept in the channel's member, from which the next Refresh fills
    // the row again.
    const int32_t member = channel->FindMember(m_rowIds[row]);
    if (member >= 0) channel->GetMembers()[size_t(member)].listened = checked;
}

void CChatViewPresenter::OnMemberDoubleClicked(size_t row) {
    CChatChannel* channel = Channel();
    if (!channel || row >= m_rowIds.size()) return;
    if (channel->FindMember(m_rowIds[row]) < 0) return;
    // Target and mode are set first, since UpdateTargetLabel reads both to build the label.
    m_target = m_rowIds[row];
    m_privateMode = true;
    m_sink.SetPmChecked(true);
    UpdateTargetLabel();
}

XmlMenuItemMap CChatViewPresenter::OutputPopupItems() {
    // The ids must be those OnOutputCommand tests.
    return {{"Copy", {"", 0, kCmdCopy}}, {"Clear", {"", 0, kCmdClear}}};
}

bool CChatViewPresenter::OnOutputCommand(int32_t command) {
    if (command == kCmdCopy) {
        m_sink.CopyOutputSelection();
        return true;
    }
    if (command == kCmdClear) {
        Clear();
        return true;
    }
    return false;
}

void CChatViewPresenter::Clear() {
    m_sink.ClearOutput();
    if (m_task) {
        if (m_room)
            m_room->ClearMessages();
        else if (m_savedLog)
            m_savedLog->ClearMessages();  // the file stays as it is
        // Refresh raises this start to the channel's first index. The task's comment does not
        // return after a clear, since it is written only when the task or room changes.
        m_lastShown = -1;
        m_pending.clear();
    }
    m_sink.ClearOutput();
}

// --- the output's flush ---

bool CChatOutputBuffer::Append(const std::string& text) {
    m_pending += text;
    // One posted flush takes all text gathered until it arrives, so no second one is requested
    // while it is outstanding.
    if (m_posted) return false;
    m_posted = true;
    return true;
}

std::string CChatOutputBuffer::OnPostedFlush(bool atEnd) {
    // Reset whether or not text is released, or later Appends would never request another flush.
    m_posted = false;
    std::string text;
    if (atEnd) {
        text.swap(m_pending);
    } else if (!m_pending.empty()) {
        // The text stays queued and the timer bounds the wait. Text appended meanwhile joins it
        // and may still leave earlier, if a posted flush finds the user at the end.
        m_timer = true;
    }
    return text;
}

// Takes everything without asking where the user reads. It may return nothing when a posted flush
// has emptied the queue first.
std::string CChatOutputBuffer::OnTimer() {
    m_timer = false;
    std::string text;
    text.swap(m_pending);
    return text;
}

// --- the engine's source ---

bool CEngineChatViewSource::HasSelection() {
    return g_uiSelection != nullptr;
}
const void* CEngineChatViewSource::GetSelectedTask() {
    // The :: selects the free function; without it the method would call itself.
    return ::GetSelectedTask();
}
bool CEngineChatViewSource::IsTaskChatEnabled() {
    CTask* task = ::GetSelectedTask();
    return task && task->IsChatEnabled();
}
bool CEngineChatViewSource::IsTaskRunning() {
    CTask* task = ::GetSelectedTask();
    return task && task->IsRunning();
}
std::string CEngineChatViewSource::GetTaskComment() {
    CTask* task = ::GetSelectedTask();
    // As in the neighbouring getters, no selected task yields a neutral value instead of an error.
    return task ? task->GetRecord().Comment : std::string();
}
int64_t CEngineChatViewSource::GetTaskTotalSize() {
    CTask* task = ::GetSelectedTask();
    return task ? task->GetTotalSize() : 0;
}
CChatRoom* CEngineChatViewSource::GetLiveRoom() {
    CTask* task = ::GetSelectedTask();
    // Each step may be null: no task, no peer manager, or no room.
    ITaskPeers* peers = task ? task->GetPeerManager() : nullptr;
    return peers ? peers->GetChatRoom() : nullptr;
}
std::string CEngineChatViewSource::GetChatLogPath() {
    CTask* task = ::GetSelectedTask();
    return task ? task->GetChatLogPath() : std::string();
}
bool CEngineChatViewSource::SendChat(const std::string& text, const PeerId* target) {
    CTask* task = ::GetSelectedTask();
    if (!task) return false;
    return target ? task->SendPrivateChatMessage(text, *target) : task->SendChatMessage(text);
}
bool CEngineChatViewSource::IsChatEnabled() {
    return SettingFlag<Setting::EnableChat>();
}
std::string CEngineChatViewSource::GetNick() {
    return SettingString<Setting::ChatNickName>();
}
void CEngineChatViewSource::SetNick(const std::string& nick) {
    // Without a settings object the new nick is dropped, and GetNick goes on returning the
    // effective value.
    if (g_settings) g_settings->SetString(Setting::ChatNickName, nick);
}
PeerId CEngineChatViewSource::GetOwnPeerId() {
    return engine_api::OwnPeerId();
}
uint32_t CEngineChatViewSource::NowMs() {
    return platform::GetTickCount();
}

int32_t SelectedTaskChatMembers() {
    CTask* task = GetSelectedTask();
    if (!task) return -1;
    ITaskPeers* peers = task->GetPeerManager();
    CChatRoom* room = peers ? peers->GetChatRoom() : nullptr;
    // A selected task without a room counts 0 members, distinct from the -1 for no task.
    return room ? int32_t(room->GetChannel().GetMembers().size()) : 0;
}
