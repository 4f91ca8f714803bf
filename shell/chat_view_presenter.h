#pragma once
// The chat view's logic without its window: what the output shows of the
// selected task's room (appending only what it has not shown), the member
// rows, sending with the typed commands and the 3 s interval, the PM target
// and its label, Clear, and the output's batched flush.
//
// A running task shows its live room; a stopped one its saved chat log
// (read-only, no members). A room that is replaced (the task started or
// stopped) is shown from its start again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peer/chat_channel.h"
#include "shell/xml_menu.h"

class CChatRoom;

// What the view reads of the selected task and the program.
class IChatViewSource {
public:
    virtual ~IChatViewSource() = default;
    virtual bool HasSelection() = 0;
    // The selected task's identity (its status loaded once); null for none.
    virtual const void* GetSelectedTask() = 0;
    // The rest are about the selected task.
    virtual bool IsTaskChatEnabled() = 0;
    virtual bool IsTaskRunning() = 0;
    virtual std::string GetTaskComment() = 0;
    virtual int64_t GetTaskTotalSize() = 0;
    // The live room while the task runs; null otherwise.
    virtual CChatRoom* GetLiveRoom() = 0;
    virtual std::string GetChatLogPath() = 0;
    // CTask::SendChatMessage, or SendPrivateChatMessage with a target.
    virtual bool SendChat(const std::string& text, const PeerId* target) = 0;

    virtual bool IsChatEnabled() = 0;   // EnableChat
    virtual std::string GetNick() = 0;  // ChatNickName's effective value
    virtual void SetNick(const std::string& nick) = 0;
    virtual PeerId GetOwnPeerId() = 0;
    virtual uint32_t NowMs() = 0;
};

// The engine's: the task at UiSelection's row.
// The member count of the selected task's chat room; -1 without a selected
// task (the detail navigator's Chat item then keeps what it shows).
int32_t SelectedTaskChatMembers();

class CEngineChatViewSource : public IChatViewSource {
public:
    bool HasSelection() override;
    const void* GetSelectedTask() override;
    bool IsTaskChatEnabled() override;
    bool IsTaskRunning() override;
    std::string GetTaskComment() override;
    int64_t GetTaskTotalSize() override;
    CChatRoom* GetLiveRoom() override;
    std::string GetChatLogPath() override;
    bool SendChat(const std::string& text, const PeerId* target) override;
    bool IsChatEnabled() override;
    std::string GetNick() override;
    void SetNick(const std::string& nick) override;
    PeerId GetOwnPeerId() override;
    uint32_t NowMs() override;
};

struct ChatMemberRow {
    std::string text;  // the decorated nick
    bool checked = true;
    bool operator==(const ChatMemberRow&) const = default;
};

// The view's window.
class IChatViewSink {
public:
    virtual ~IChatViewSink() = default;
    virtual void ClearOutput() = 0;
    // Text for the output (it goes through CChatOutputBuffer).
    virtual void AppendOutput(const std::string& text) = 0;
    virtual std::string GetInput() = 0;
    virtual void ClearInput() = 0;
    virtual void SetMemberRows(const std::vector<ChatMemberRow>& rows) = 0;
    virtual void SetTargetLabel(const std::string& text) = 0;
    virtual void SetPmChecked(bool checked) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // The output's selected text to the clipboard.
    virtual void CopyOutputSelection() = 0;
};

// Text helpers of the view.
// Every run of CR and LF inside the text becomes CR LF and four blanks; a
// run at the end one CR LF.
std::string IndentChatLineBreaks(const std::string& text);
// The nick ("Chat::NickAnonymous" when empty) and, with a size (not -1) and
// a known total, the share "[50%]", clamped to 0..100.
std::string DecorateChatNick(const std::string& nick, int64_t size, int64_t totalSize);

class CChatViewPresenter {
public:
    static constexpr uint32_t kSendIntervalMs = 3000;

    CChatViewPresenter(IChatViewSource& source, IChatViewSink& sink);
    ~CChatViewPresenter();

    // Once, after the window is made: the output's prompt when chat is off,
    // and the target label.
    void Initialise();
    // Once a second while shown, and when the user picks the view.
    void Refresh();
    // The Send button and Enter.
    void Send();
    // The PM button clicked, with its new check state.
    void OnPmClicked(bool checked);
    void OnMemberChecked(size_t row, bool checked);
    void OnMemberDoubleClicked(size_t row);
    // The output's Clear command and "/clear".
    void Clear();

    // The output's context menu: the layout document's items and their
    // commands. True for a command of this menu.
    static constexpr int32_t kCmdCopy = 32940, kCmdClear = 32941;
    static constexpr const char* kOutputPopupPath = "//Varnowen[0]/ChatWndPopUp[0]/*";
    static XmlMenuItemMap OutputPopupItems();
    bool OnOutputCommand(int32_t command);
    void UpdateTargetLabel();

    bool IsPrivateMode() const { return m_privateMode; }

private:
    bool RunCommand(const std::string& text);
    CChatChannel* Channel();
    void StartOver();
    void FormatLine(const ChatLine& line, std::string& out);

    IChatViewSource& m_source;
    IChatViewSink& m_sink;
    const void* m_task = nullptr;  // the task shown
    CChatRoom* m_room = nullptr;   // its live room, or null for the saved log
    uint64_t m_roomSerial = 0;
    ChatIdentity m_logIdentity;
    std::unique_ptr<CChatChannel> m_savedLog;
    int64_t m_totalSize = 0;
    int64_t m_lastShown = -1;
    std::vector<uint32_t> m_pending;
    std::vector<PeerId> m_rowIds;
    PeerId m_target{};
    bool m_privateMode = false;
    uint32_t m_lastSend = 0;
};

// The output's batched insertion: text is added at once while the user
// reads the end of the output, else at the latest one flush period later
// (forced), so a user who scrolled up or selected text is not disturbed.
class CChatOutputBuffer {
public:
    static constexpr uint32_t kFlushPeriodMs = 500;

    // True when the window is to post a flush to itself.
    bool Append(const std::string& text);
    // The posted flush, and the timer's (forced). `atEnd`: the caret (or,
    // without the focus, the view) is at the end and scrolled to the bottom.
    // Returns the text to insert at the end now; empty when it waits.
    std::string OnPostedFlush(bool atEnd);
    std::string OnTimer();
    // The window runs a timer of kFlushPeriodMs while this is true.
    bool TimerWanted() const { return m_timer; }
    bool HasPending() const { return !m_pending.empty(); }

private:
    std::string m_pending;
    bool m_posted = false;
    bool m_timer = false;
};
