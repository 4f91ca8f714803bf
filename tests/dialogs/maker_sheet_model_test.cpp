/*
 * Drives CMakerSheetModel without a window, against a fake maker that logs calls and a fake system
 * that answers from sets of paths. A test opens a model on a source, edits it as the sheet's
 * controls would, and calls Ok. Ok offers the source to the maker, checks the output and asks
 * before replacing a file, then passes on the options and names the torrent file last. Each
 * refusal must stop before that last call, so the order of the logged calls matters as much as
 * their content.
 */
#include "dialogs/maker_sheet_model.h"

#include <gtest/gtest.h>

#include <set>

#include "core/language.h"
#include "core/settings.h"
#include "tests/support/test_settings.h"

namespace {

// Records what reaches the maker; its refusals read like the maker's.
class CFakeMaker : public IMakerTarget {
public:
    // The sources this maker accepts, by exact path. They are separate from the sets in the fake
    // system, so a test that needs a path known to both must enter it twice.
    std::set<std::string> files, folders;
    std::vector<std::string> calls;
    std::string lastError, tracker, comment, publisher, publisherUrl;

    // The call is logged before the path is checked, so refused attempts show in the log as well.
    bool AddFile(const std::string& path) override {
        calls.push_back("AddFile " + path);
        return Check(files.count(path) != 0, "The source is not a regular file: " + path);
    }
    bool AddFolder(const std::string& path) override {
        calls.push_back("AddFolder " + path);
        return Check(folders.count(path) != 0, "The source is not a folder: " + path);
    }
    void SetChatRoom(const std::string& name) override { calls.push_back("SetChatRoom " + name); }
    void SetPieceSize(int32_t bytes) override {
        calls.push_back("SetPieceSize " + std::to_string(bytes));
    }
    void SetTorrentFile(const std::string& path) override {
        calls.push_back("SetTorrentFile " + path);
    }
    void SetTrackerText(const std::string& text) override {
        // As the tracker manager does: any of ";", CR, LF ends a line.
        tracker.clear();
        for (char c : text) {
            if (c == ';' || c == '\r' || c == '\n') {
                // A break is added only after text, so leading separators vanish and a run of them
                // counts once. For example ";a;", CR, LF, "b;" gives "a", CR LF, "b", CR LF, and
                // the loop below removes the last pair.
                if (!tracker.empty() && tracker.back() != '\n') tracker += "\r\n";
            } else {
                tracker += c;
            }
        }
        // The size test comes first because size() - 2 is unsigned and would wrap on a shorter
        // text.
        while (tracker.size() >= 2 && tracker.compare(tracker.size() - 2, 2, "\r\n") == 0) {
            tracker.resize(tracker.size() - 2);
        }
    }
    std::string GetTrackerText() const override { return tracker; }
    void SetOverwrite(bool on) override {
        calls.push_back(std::string("SetOverwrite ") + (on ? "1" : "0"));
    }
    std::string GetLastError() const override { return lastError; }
    std::string GetComment() const override { return comment; }
    void SetComment(const std::string& t) override { comment = t; }
    std::string GetPublisher() const override { return publisher; }
    void SetPublisher(const std::string& t) override { publisher = t; }
    std::string GetPublisherUrl() const override { return publisherUrl; }
    void SetPublisherUrl(const std::string& t) override { publisherUrl = t; }

    // Naming the torrent file stands for making it. The path follows the name in the log, so only
    // the start of each entry is compared.
    bool Made() const {
        for (const std::string& c : calls) {
            if (c.rfind("SetTorrentFile", 0) == 0) return true;
        }
        return false;
    }

private:
    // Success clears the error left by an earlier refusal, so GetLastError describes the latest
    // attempt to add a source.
    bool Check(bool ok, const std::string& error) {
        lastError = ok ? std::string() : error;
        return ok;
    }
};

// Supplies the folder checks, the replace answer and a log of messages. Nothing exists until a
// test lists it, so even the output's parent folder has to be entered.
class CFakeMakerSystem : public IMakerSheetSystem {
public:
    std::set<std::string> folders, existing;
    bool answerYes = false;
    std::vector<std::string> questions, refusals;

    bool IsFolder(const std::string& path) override { return folders.count(path) != 0; }
    bool Exists(const std::string& path) override {
        return existing.count(path) != 0 || folders.count(path) != 0;
    }
    bool AskReplace(const std::string& q) override {
        questions.push_back(q);
        return answerYes;
    }
    void ShowRefusal(const std::string& text) override { refusals.push_back(text); }
};

class MakerSheetTest : public ::testing::Test {
protected:
    // Each call replaces the previous model, so a reference from an earlier Open is dangling
    // afterwards. The maker, system and settings are shared by the models of one test and keep
    // their contents.
    CMakerSheetModel& Open(const std::string& source, const std::string& output = "") {
        m_model = std::make_unique<CMakerSheetModel>(maker, system, source, output);
        m_model->Open();
        return *m_model;
    }
    testsupport::CTestSettings settings;
    CFakeMaker maker;
    CFakeMakerSystem system;
    // Declared last so that it is destroyed first, before the maker and system it was given.
    std::unique_ptr<CMakerSheetModel> m_model;
};

TEST(MakerPieceSizeTest, IndexToBytes) {
    // Index 0 is the automatic choice and gives 0. From index 1 the size starts at 32768 and
    // doubles, so index 4 gives 32768 * 8 = 262144.
    const int32_t bytes[] = {0, 32768, 65536, 131072, 262144, 524288, 1048576};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(MakerPieceSizeBytes(i), bytes[i]) << i;
    // Indexes outside 0 to 6 give -1, which cannot be mistaken for the 0 of the automatic choice.
    EXPECT_EQ(MakerPieceSizeBytes(7), -1);
    EXPECT_EQ(MakerPieceSizeBytes(-1), -1);
    const std::vector<std::string> items = MakerPieceSizeItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], LanguageText(TextKey::Common_Auto));
    EXPECT_EQ(items[6], "1MB");
    EXPECT_EQ(WithTorrentExtension("/t/out"), "/t/out.torrent");
    // A name that already ends in the extension is left alone, so it is not doubled.
    EXPECT_EQ(WithTorrentExtension("/t/out.torrent"), "/t/out.torrent");
}

TEST_F(MakerSheetTest, FolderSourceProposesItsTorrentAndTheCommandLineOutputWins) {
    system.folders.insert("/src/Album");
    CMakerSheetModel& m = Open("/src/Album");
    EXPECT_EQ(m.Kind(), CMakerSheetModel::SourceKind::kDirectory);
    EXPECT_EQ(m.OutputText(), "/src/Album.torrent");
    EXPECT_TRUE(m.OutputTicked());
    // The source is the same as before, so only the given output explains the different text.
    EXPECT_EQ(Open("/src/Album", "/out/given.torrent").OutputText(), "/out/given.torrent");
    // This path is not listed as a folder, and that alone makes it a single file; its absence is
    // no error at this stage.
    EXPECT_EQ(Open("/src/a.iso").Kind(), CMakerSheetModel::SourceKind::kSingleFile);
    EXPECT_EQ(Open("").OutputText(), "");
}

TEST_F(MakerSheetTest, SourceEditsRefillTheOutputExceptForAChatRoom) {
    CMakerSheetModel& m = Open("/src/a.iso");
    m.SetSourceText("/src/b.iso");
    EXPECT_EQ(m.OutputText(), "/src/b.iso.torrent");
    m.SetSourceText("");
    EXPECT_EQ(m.OutputText(), "");
    m.SetSourceText("/src/b.iso");
    m.SetKind(CMakerSheetModel::SourceKind::kChatRoom);
    EXPECT_FALSE(m.ShowsSourceControls());
    EXPECT_EQ(m.SourceGroupText(), LanguageText(TextKey::TorrentMakerDlg_ChatRoomName));
    m.SetSourceText("Room");
    // In chat room mode the source text is a name and not a path, so typing it leaves the output
    // proposed earlier for the file.
    EXPECT_EQ(m.OutputText(), "/src/b.iso.torrent");
    EXPECT_FALSE(m.SourceBrowseAllowed());
}

TEST_F(MakerSheetTest, UntickedOutputEmptiesItAndOkMakesNothing) {
    CMakerSheetModel& m = Open("/src/a.iso");
    m.SetOutputTicked(false);
    EXPECT_EQ(m.OutputText(), "");
    EXPECT_FALSE(m.OutputEnabled());
    EXPECT_FALSE(m.SourceBrowseAllowed());
    EXPECT_FALSE(m.OutputBrowseAllowed());
    EXPECT_TRUE(m.Ok());
    // The maker has no accepted files in this test, so offering it the source would have failed.
    // The true result and the empty log show that Ok does not get that far.
    EXPECT_TRUE(maker.calls.empty());
    // Ticking the box again rebuilds the proposal from the source, which unticking left in place.
    m.SetOutputTicked(true);
    EXPECT_EQ(m.OutputText(), "/src/a.iso.torrent");
}

TEST_F(MakerSheetTest, RefusalsKeepTheSheetOpenAndMakeNothing) {
    maker.files.insert("/src/a.iso");
    maker.folders.insert("/src/Album");
    system.folders = {"/src", "/out"};
    struct Case {
        CMakerSheetModel::SourceKind kind;
        std::string source, output, refusal;
    };
    using K = CMakerSheetModel::SourceKind;
    // The first three texts are the fake maker's own errors and must be shown unchanged. The other
    // three do not occur in the fakes, so they come from the model's own checks.
    const Case cases[] = {
        {K::kSingleFile, "/src/missing", "/out/x.torrent",
         "The source is not a regular file: /src/missing"},
        {K::kSingleFile, "/src/Album", "/out/x.torrent",
         "The source is not a regular file: /src/Album"},
        {K::kDirectory, "/src/a.iso", "/out/x.torrent", "The source is not a folder: /src/a.iso"},
        {K::kChatRoom, "", "/out/x.torrent", "The chat room has no name."},
        {K::kSingleFile, "/src/a.iso", "", "No torrent file was named."},
        {K::kDirectory, "/src/Album", "/nowhere/x.torrent",
         "The folder of the torrent file does not exist: /nowhere"},
    };
    for (const Case& c : cases) {
        CMakerSheetModel& m = Open("");
        m.SetKind(c.kind);
        m.SetSourceText(c.source);
        // The output is set last because editing a file or folder source refills it and would
        // overwrite the case's value.
        m.SetOutputText(c.output);
        // The fakes are shared by the cases, so both logs are emptied to leave only what this Ok
        // causes.
        system.refusals.clear();
        maker.calls.clear();
        EXPECT_FALSE(m.Ok()) << c.refusal;
        EXPECT_EQ(system.refusals, std::vector<std::string>{c.refusal});
        EXPECT_FALSE(maker.Made()) << c.refusal;
    }
}

TEST_F(MakerSheetTest, ExistingOutputIsReplacedOnlyAfterYes) {
    maker.files.insert("/src/a.iso");
    // The output's parent folder has to exist, or Ok would end in a refusal before the replace
    // question.
    system.folders.insert("/src");
    system.existing.insert("/src/a.iso.torrent");
    CMakerSheetModel& m = Open("/src/a.iso");
    EXPECT_FALSE(m.Ok());
    ASSERT_EQ(system.questions.size(), 1u);
    EXPECT_NE(system.questions[0].find("/src/a.iso.torrent"), std::string::npos);
    EXPECT_FALSE(maker.Made());
    // Answering No also makes Ok return false, but the user made that choice, so no message
    // follows it.
    EXPECT_TRUE(system.refusals.empty());
    system.answerYes = true;
    EXPECT_TRUE(m.Ok());
    // AddFile appears twice because the source is offered before the question, once for the No and
    // once for the Yes. The remaining calls follow only the Yes, with the overwrite permission
    // ahead of the file name.
    EXPECT_EQ(maker.calls, (std::vector<std::string>{"AddFile /src/a.iso", "AddFile /src/a.iso",
                                                     "SetOverwrite 1", "SetPieceSize 0",
                                                     "SetTorrentFile /src/a.iso.torrent"}));
}

TEST_F(MakerSheetTest, NewUserGetsNoTrackerAndASourceChooserNamedForTheSource) {
    // No made-up tracker host: the user names the tracker.
    EXPECT_EQ(CSettings().GetString(Setting::LastMakerTracker), "");
    CMakerSheetModel& m = Open("/src/a.iso");
    EXPECT_EQ(m.trackerText, "");
    EXPECT_EQ(CMakerSheetModel::SourceChooserTitle(), "Source");
    EXPECT_NE(CMakerSheetModel::SourceChooserTitle(),
              LanguageText(TextKey::TorrentPropertyDlg_ToDownloadTitle));
}

TEST_F(MakerSheetTest, ValuesReachTheMakerAndTheSettings) {
    settings.Set(Setting::LastMakerTracker, "http://t1/a;http://t2/a");
    settings.Set(Setting::LastPublisher, "Me");
    maker.folders.insert("/src/Album");
    // "/src/Album" makes the source a folder, and "/src" is the parent that the proposed output
    // needs.
    system.folders = {"/src", "/src/Album"};
    CMakerSheetModel& m = Open("/src/Album");
    // The setting holds the trackers separated by ";", and the sheet shows them one to a line.
    EXPECT_EQ(m.trackerText, "http://t1/a\r\nhttp://t2/a");
    EXPECT_EQ(m.publisher, "Me");
    EXPECT_EQ(m.publisherUrl, "http://");
    m.trackerText = "http://t3/a\r\n";
    m.pieceIndex = 4;
    m.comment = "made here";
    m.publisher = "Pub";
    m.embedded = true;
    ASSERT_TRUE(m.Ok());
    // No SetOverwrite appears because the output does not exist yet. Piece index 4 arrives as
    // 262144 bytes.
    EXPECT_EQ(maker.calls, (std::vector<std::string>{"AddFolder /src/Album", "SetPieceSize 262144",
                                                     "SetTorrentFile /src/Album.torrent"}));
    EXPECT_EQ(maker.tracker, "http://t3/a");
    // The setting keeps the text as typed, with its final line break, while the maker has trimmed
    // its own copy.
    EXPECT_EQ(g_settings->GetString(Setting::LastMakerTracker), "http://t3/a\r\n");
    EXPECT_EQ(maker.comment, "made here");
    EXPECT_EQ(maker.publisher, "Pub");
    // A bare "http://" is no address.
    EXPECT_EQ(maker.publisherUrl, "");
    EXPECT_EQ(g_settings->GetString(Setting::LastPublisherUrl), "");
    EXPECT_EQ(g_settings->GetString(Setting::LastPublisher), "Pub");
    EXPECT_EQ(settings.GetInt(Setting::LastPublisherEmbedded), 1);

    // The next sheet starts with the empty address.
    CFakeMaker next;
    CMakerSheetModel again(next, system, "", "");
    EXPECT_EQ(again.publisherUrl, "");
}

TEST_F(MakerSheetTest, ChatRoomNamesTheRoomAndHashesNothing) {
    system.folders.insert("/out");
    CMakerSheetModel& m = Open("");
    m.SetKind(CMakerSheetModel::SourceKind::kChatRoom);
    m.SetSourceText("Lobby");
    // The output is typed by hand, as a room name proposes none.
    m.SetOutputText("/out/lobby.torrent");
    ASSERT_TRUE(m.Ok());
    EXPECT_EQ(maker.calls, (std::vector<std::string>{"SetChatRoom Lobby", "SetPieceSize 0",
                                                     "SetTorrentFile /out/lobby.torrent"}));
}

}  // namespace
