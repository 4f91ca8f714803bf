/*
 * Drives the chat view presenter between a fake source, which supplies the room, the log path, the
 * switches and the clock, and a fake sink that keeps what the view shows. A real CChatRoom holds
 * the members and messages: a test adds to its channel, calls Refresh and compares the whole
 * output text. Typed text takes the other way, from the sink's input through Send to the source's
 * SendChat. The clock moves by hand, so the send interval can be checked to the millisecond. The
 * line break and nick helpers and the output buffer are tested on their own, without the fixture.
 */
#include "shell/chat_view_presenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/string_utils.h"
#include "peer/chat_packet.h"
#include "peer/chat_room.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer_manager.h"

namespace {

// An id made of one repeated byte, so that Id(0x0A) starts with "0a" in hex and is easy to find in
// a recorded send.
PeerId Id(uint8_t b) {
    PeerId id;
    id.fill(b);
    return id;
}

std::string TextPacket(const std::string& text) {
    std::string packet;
    AppendChatField(packet, kChatFieldText, text);
    return packet;
}

// The tests change these answers between calls. A null room also means a stopped task, because
// IsTaskRunning follows it.
class FakeSource : public IChatViewSource {
public:
    bool HasSelection() override { return true; }
    const void* GetSelectedTask() override { return task; }
    bool IsTaskChatEnabled() override { return taskChat; }
    bool IsTaskRunning() override { return room != nullptr; }
    std::string GetTaskComment() override { return "line one\nline two"; }
    int64_t GetTaskTotalSize() override { return 100; }
    CChatRoom* GetLiveRoom() override { return room; }
    std::string GetChatLogPath() override { return logPath; }
    // The text is recorded even when sendOk is false, so a failed attempt counts in sent too. A
    // private text gets the first two hex digits of its target in front.
    bool SendChat(const std::string& text, const PeerId* target) override {
        sent.push_back(target ? "to " + IdToHex(*target).substr(0, 2) + ": " + text : text);
        return sendOk;
    }
    bool IsChatEnabled() override { return chat; }
    std::string GetNick() override { return nick; }
    void SetNick(const std::string& n) override { nick = n; }
    PeerId GetOwnPeerId() override { return Id(0x01); }
    uint32_t NowMs() override { return now; }

    // The task is just an identity here, and it stays the same while a test swaps the room behind
    // it.
    const void* task = this;
    CChatRoom* room = nullptr;
    std::string logPath;
    bool chat = true, taskChat = true, sendOk = true;
    std::string nick = "me";
    // In milliseconds. A test adds to it where a user would wait.
    uint32_t now = 10000;
    std::vector<std::string> sent;
};

// Message boxes are kept apart from the output, so a test can tell a box from a line written into
// the view.
class FakeSink : public IChatViewSink {
public:
    void ClearOutput() override { output.clear(); }
    void AppendOutput(const std::string& text) override { output += text; }
    std::string GetInput() override { return input; }
    void ClearInput() override { input.clear(); }
    void SetMemberRows(const std::vector<ChatMemberRow>& r) override { rows = r; }
    void SetTargetLabel(const std::string& text) override { label = text; }
    void SetPmChecked(bool c) override { pm = c; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void CopyOutputSelection() override { ++copies; }

    int copies = 0;
    std::string output, input, label;
    std::vector<ChatMemberRow> rows;
    bool pm = false;
    std::vector<std::string> messages;
};

class ChatViewTest : public ::testing::Test {
protected:
    ChatViewTest() {
        identity.peerId = Id(0x01);
        source.room = room.get();
        // 50 of the task's 100 bytes, which is why the view shows her as alice[50%].
        Channel().AddMember(Id(0x0A), "alice", "", 50);
    }
    CChatChannel& Channel() { return room->GetChannel(); }
    // "[hh:mm] " of a message, as the view writes it.
    std::string Stamp(uint32_t index) {
        // The time is read back from the stored message, so the expected text does not depend on
        // when the test runs.
        return "[" + FormatTimeOfDay(time_t(Channel().GetMessage(index)->time)) + "] ";
    }
    // Replaces the whole input and sends it. Whether the input is empty afterwards tells if the
    // view took the text.
    void Type(const std::string& text) {
        sink.input = text;
        view.Send();
    }

    testsupport::CTempDir dir{"halvern-chat-view"};
    peertest::CTestPeerManager manager{nullptr, Id(0xAA)};
    ChatIdentity identity;
    // Declared after dir, manager and identity because NewRoom uses all three, and so destroyed
    // before them.
    std::unique_ptr<CChatRoom> room = NewRoom();
    std::unique_ptr<CChatRoom> NewRoom() {
        return std::make_unique<CChatRoom>(manager, &identity, dir / "room_chat.xml");
    }
    FakeSource source;
    FakeSink sink;
    // Declared last, so the source and the sink it refers to are built before it and outlive it.
    CChatViewPresenter view{source, sink};
};

// A run of line breaks folds into one CRLF, and the four blanks come only before text that
// follows: the final break in "b\n" gets none.
TEST(ChatViewText, IndentationAndDecoratedNicks) {
    struct Indent {
        std::string in, out;
    } indents[] = {
        {"a\r\n\r\nb\n", "a\r\n    b\r\n"},
        {"a\rb\nc", "a\r\n    b\r\n    c"},
        {"\n\nx", "\r\n    x"},
        {"plain", "plain"},
    };
    for (const Indent& c : indents) EXPECT_EQ(IndentChatLineBreaks(c.in), c.out) << c.in;

    // A size of -1 or a total of 0 leaves the percentage off. Other sizes are held between 0 and
    // 100 percent, so -7 gives 0% and INT64_MAX of 1000 gives 100%. For "big", size times 100
    // would be 4e20, beyond 64 bits, so the percentage cannot be worked out that way.
    struct Nick {
        std::string nick;
        int64_t size, total;
        std::string out;
    } nicks[] = {
        {"bob", 50, 100, "bob[50%]"},
        {"bob", -1, 100, "bob"},
        {"", -1, 100, "Anonymous"},
        {"bob", 50, 0, "bob"},
        {"big", 4000000000000000000, 8000000000000000000, "big[50%]"},  // no overflow
        {"liar", INT64_MAX, 1000, "liar[100%]"},
        {"odd", -7, 1000, "odd[0%]"},
    };
    for (const Nick& c : nicks)
        EXPECT_EQ(DecorateChatNick(c.nick, c.size, c.total), c.out) << c.nick << " " << c.size;
}

TEST_F(ChatViewTest, RoomIsShownOnceLateBodiesAfterwardsPrivateOfOthersNever) {
    // An empty body stands for a message whose text has not arrived: it has its index in the
    // channel but is not shown yet.
    const uint32_t late = Channel().AddReceivedMessage(Id(0x0A), kChatEveryone, 1, "");
    const uint32_t second =
        Channel().AddReceivedMessage(Id(0x0A), kChatEveryone, 2, TextPacket("second"));
    // From alice to a third peer. The view's own id is 0x01, so this text must not appear.
    Channel().AddReceivedMessage(Id(0x0A), Id(0x0C), 3, TextPacket("not for us"));
    view.Refresh();
    const std::string first = "line one\r\nline two\r\n" + Stamp(second) + "alice[50%]: second\r\n";
    EXPECT_EQ(sink.output, first);
    EXPECT_EQ(sink.rows, (std::vector<ChatMemberRow>{{"alice[50%]", true}}));

    view.Refresh();  // nothing new
    EXPECT_EQ(sink.output, first);
    Channel().SetMessageBody(late, TextPacket("came late"));
    view.Refresh();
    // The late text goes to the end of the output, not to its place by index, so what was already
    // written stays as it is.
    EXPECT_EQ(sink.output, first + Stamp(late) + "alice[50%]: came late\r\n");
    EXPECT_EQ(sink.output.find("not for us"), std::string::npos);

    // Unchecking a member stops listening to it; checking takes it back.
    view.OnMemberChecked(0, false);
    EXPECT_FALSE(Channel().GetMembers()[0].listened);
    view.OnMemberChecked(0, true);
    EXPECT_TRUE(Channel().GetMembers()[0].listened);

    // The output's menu: Copy hands the selection on; Clear empties the
    // output and the messages; the members stay and new messages show from
    // there.
    const XmlMenuItemMap items = CChatViewPresenter::OutputPopupItems();
    EXPECT_EQ(items.at("Copy").commandId, CChatViewPresenter::kCmdCopy);
    EXPECT_EQ(items.at("Clear").commandId, CChatViewPresenter::kCmdClear);
    EXPECT_TRUE(view.OnOutputCommand(CChatViewPresenter::kCmdCopy));
    EXPECT_EQ(sink.copies, 1);
    EXPECT_NE(sink.output, "");
    // An id that is not in the menu returns false and changes nothing.
    EXPECT_FALSE(view.OnOutputCommand(CChatViewPresenter::kCmdClear + 1));
    EXPECT_TRUE(view.OnOutputCommand(CChatViewPresenter::kCmdClear));
    EXPECT_EQ(sink.output, "");
    EXPECT_EQ(Channel().GetMembers().size(), 1u);
    const uint32_t after =
        Channel().AddReceivedMessage(Id(0x0A), kChatEveryone, 4, TextPacket("new"));
    view.Refresh();
    // The task comment is not written again after Clear, and alice keeps her percentage because
    // the members stayed.
    EXPECT_EQ(sink.output, Stamp(after) + "alice[50%]: new\r\n");
}

TEST_F(ChatViewTest, TypedCommandsAndTheSendInterval) {
    view.Refresh();
    // Drops the task comment that Refresh wrote, so that only the replies to the commands are
    // compared.
    sink.output.clear();
    Type("/nick");
    EXPECT_EQ(sink.output, "Your nick name is: me\r\n");
    EXPECT_EQ(sink.input, "");
    Type("/nick bob");
    EXPECT_EQ(source.nick, "bob");
    // The reply is 34 characters and a CRLF, hence 36. Both nick commands are answered in the view
    // itself: they pass inside the interval, and nothing reaches SendChat.
    EXPECT_EQ(sink.output.substr(sink.output.size() - 36),
              "Your nick name was changed to: bob\r\n");
    EXPECT_TRUE(source.sent.empty());

    // Within 3 s of the view's start: refused, kept.
    sink.output.clear();
    // With a blank and no name after it this is plain text, not the command, so the interval
    // applies.
    Type("/nick ");
    EXPECT_EQ(sink.output, "Please wait 3 seconds before sending another message\r\n");
    EXPECT_EQ(sink.input, "/nick ");
    source.now += 3000;
    view.Send();
    EXPECT_EQ(source.sent, std::vector<std::string>{"/nick "});
    EXPECT_EQ(sink.input, "");

    // The interval runs from the last successful send: 2999 ms are too few, and one more is
    // enough.
    source.now += 2999;
    Type("/abc");
    EXPECT_EQ(sink.input, "/abc");
    source.now += 1;
    view.Send();
    EXPECT_EQ(source.sent, (std::vector<std::string>{"/nick ", "/abc"}));

    // A failed send keeps the text and the interval's start.
    source.now += 5000;
    source.sendOk = false;
    Type("two\nlines");
    // The line break is indented only in the text that is sent; the input keeps what the user
    // typed, ready for another try.
    EXPECT_EQ(source.sent.back(), "two\r\n    lines");
    EXPECT_EQ(sink.input, "two\nlines");
    source.sendOk = true;
    // The clock has not moved since the failure, so this send passes only because a failed one
    // does not restart the interval.
    view.Send();
    EXPECT_EQ(sink.input, "");

    // Chat off: a message box, nothing sent.
    source.chat = false;
    source.now += 5000;
    Type("hello");
    EXPECT_EQ(sink.messages.size(), 1u);
    // "/nick ", "/abc" and the two-line text twice, as the fake records the failed attempt as
    // well.
    EXPECT_EQ(source.sent.size(), 4u);
}

TEST_F(ChatViewTest, PrivateTargetFollowsTheMembers) {
    view.Initialise();
    EXPECT_EQ(sink.label, "Send to All");
    view.Refresh();
    // Row 0 is alice, in the rows that the last Refresh gave to the sink.
    view.OnMemberDoubleClicked(0);
    EXPECT_TRUE(sink.pm);
    EXPECT_EQ(sink.label, "Send to alice");
    source.now += 3000;
    Type("hi");
    EXPECT_EQ(source.sent, std::vector<std::string>{"to 0a: hi"});

    // The target left: back to everyone, with the hint.
    Channel().RemoveMember(0);
    // The target is looked up among the members here, and a missing one ends private mode.
    view.UpdateTargetLabel();
    EXPECT_FALSE(sink.pm);
    EXPECT_FALSE(view.IsPrivateMode());
    EXPECT_EQ(sink.label, "Send to All");
    EXPECT_NE(sink.output.find("Double-click a user in the online list"), std::string::npos);
}

TEST_F(ChatViewTest, ChatOffPromptsEveryRefresh) {
    source.chat = false;
    view.Refresh();
    EXPECT_EQ(sink.output, "Chatting is disabled now, please enable it in the Options dialog\r\n");
    // The extra text is gone after the next Refresh, so the prompt replaces the output and is not
    // added to it.
    sink.output += "junk";
    view.Refresh();
    EXPECT_EQ(sink.output, "Chatting is disabled now, please enable it in the Options dialog\r\n");
    source.chat = true;
    source.taskChat = false;
    view.Refresh();
    EXPECT_EQ(sink.output.rfind("Chatting is disabled for this task", 0), 0u);
    // No rows are shown, although alice is still in the room.
    EXPECT_TRUE(sink.rows.empty());
}

TEST_F(ChatViewTest, StoppedTaskShowsItsSavedLogAndARoomChangeStartsOver) {
    // The log a stopped task left behind.
    const std::string log = dir / "saved_chat.xml";
    ASSERT_TRUE(WriteStringToFile(
        log,
        "<?xml version='1.0' ?>\n<VarnowenLog Author=\"Pelladyn\" Version=\"0.1\">"
        "<Message nick=\"bob\" from=\"" +
            std::string(40, 'b') + "\" time=\"1699990000\">from last run</Message></VarnowenLog>"));
    // Without a live room the view falls back on the log file at logPath.
    source.room = nullptr;
    source.logPath = log;
    view.Refresh();
    EXPECT_NE(sink.output.find("bob: from last run\r\n"), std::string::npos);
    EXPECT_TRUE(sink.rows.empty());
    std::string text;
    ASSERT_TRUE(ReadFileToString(log, text));

    // The task starts: its live room, shown from its start.
    source.room = room.get();
    const uint32_t i = Channel().AddReceivedMessage(Id(0x0A), kChatEveryone, 1, TextPacket("live"));
    view.Refresh();
    // Nothing of the saved log is left: the change of source empties the output and starts again
    // with the task comment.
    EXPECT_EQ(sink.output, "line one\r\nline two\r\n" + Stamp(i) + "alice[50%]: live\r\n");
    EXPECT_EQ(sink.rows.size(), 1u);

    // A new room in the old one's place is shown from its start too.
    room.reset();
    // The old room is already destroyed, so this one may get the same address. Comparing pointers
    // alone would not show the change.
    room = NewRoom();
    source.room = room.get();
    Channel().AddMember(Id(0x0A), "alice", "", 50);
    const uint32_t j =
        Channel().AddReceivedMessage(Id(0x0A), kChatEveryone, 1, TextPacket("again"));
    view.Refresh();
    EXPECT_EQ(sink.output, "line one\r\nline two\r\n" + Stamp(j) + "alice[50%]: again\r\n");

    // Clearing the saved log's view leaves the file alone.
    source.room = nullptr;
    view.Refresh();
    view.Clear();
    std::string after;
    ASSERT_TRUE(ReadFileToString(log, after));
    EXPECT_EQ(after, text);
}

TEST(ChatOutputBuffer, AtOnceAtTheEndElseForcedByTheTimer) {
    CChatOutputBuffer buffer;
    // True asks the caller to post a flush. It stays false until that flush has run.
    EXPECT_TRUE(buffer.Append("a"));
    EXPECT_FALSE(buffer.Append("b"));  // one flush posted at a time
    EXPECT_EQ(buffer.OnPostedFlush(true), "ab");
    EXPECT_FALSE(buffer.HasPending());

    // Scrolled up or selecting: it waits for the timer.
    EXPECT_TRUE(buffer.Append("c"));
    // An empty result keeps the text in the buffer and asks for the timer instead.
    EXPECT_EQ(buffer.OnPostedFlush(false), "");
    EXPECT_TRUE(buffer.TimerWanted());
    // True again, since the earlier flush has run even though "c" is still waiting.
    EXPECT_TRUE(buffer.Append("d"));
    EXPECT_EQ(buffer.OnPostedFlush(false), "");
    EXPECT_EQ(buffer.OnTimer(), "cd");
    EXPECT_FALSE(buffer.TimerWanted());
    EXPECT_FALSE(buffer.HasPending());
}

}  // namespace
