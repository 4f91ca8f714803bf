/*
 * Exercises the language tables against XML files in a temporary profile folder. A test sets the
 * locale, writes language files if it needs them, scans the folder, loads a language and reads
 * texts through the shared key table. Because CLanguage may save its document when it is
 * destroyed, objects are kept in inner scopes and the files are compared after those scopes close.
 * The last tests need no profile: they cover the locale lookup and the replacement of the
 * program's old name.
 */
#include "core/language.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>

#include "core/paths.h"
#include "core/xml_document.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives each test its own profile folder and a neutral locale. The text tables outlive any
// CLanguage object, so they are reset on both sides of a test; otherwise texts loaded by one test
// would show up as fallbacks in the next.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Set("HALVERN_HOME", m_dir.Path().c_str());
        m_env.Set("LC_ALL", "C");
        ResetLanguageTablesForTest();
    }
    void TearDown() override { ResetLanguageTablesForTest(); }

    // Relies on the naming rule lang/lang_<code>.xml below the profile folder; the tests write and
    // read files by this same path.
    std::string LangFile(const std::string& code) const {
        return m_dir / ("lang/lang_" + code + ".xml");
    }
    // Writes a whole language file around the given Strings content, with extra placed beside
    // Strings for layout sections. The translator attribute carries the code, as in "T de_de", so
    // a test can tell which file was loaded. A failed write leaves this helper but does not stop
    // the calling test.
    void WriteLang(const std::string& code, const std::string& strings,
                   const std::string& extra = "") const {
        std::filesystem::create_directories(m_dir / "lang");
        ASSERT_TRUE(WriteStringToFile(LangFile(code),
                                      "<?xml version='1.0' encoding='UTF-8'?><Varnowen Author='a' "
                                      "Translator='T " +
                                          code + "' Version='0.1'><Strings>" + strings +
                                          "</Strings>" + extra + "</Varnowen>"));
    }
    // The result of the read is ignored: a missing file comes back as an empty string, so a
    // comparison with real content still fails.
    std::string Read(const std::string& path) const {
        std::string bytes;
        ReadFileToString(path, bytes);
        return bytes;
    }

    // Members are destroyed in reverse order, so the environment guard goes before the folder that
    // HALVERN_HOME points to.
    testsupport::CTempDir m_dir{"halvern-lang"};
    testsupport::CEnvGuard m_env;
};

// Applies to the file's raw text the replacement that loading is expected to make. The search
// resumes at the position just replaced, which cannot loop because the new name does not contain
// the old one, and which also finds two names that touch. The match is case-sensitive.
std::string Rebranded(std::string text) {
    for (size_t p = text.find("Varnowen"); p != std::string::npos; p = text.find("Varnowen", p))
        text.replace(p, 8, "Halvern");
    return text;
}

TEST_F(LanguageTest, EmptyProfileGetsTheBuiltInEnglishFileWithEveryTextReachable) {
    {
        CLanguage lang;
        lang.ScanLanguageFiles();
        ASSERT_TRUE(lang.Load(""));
        EXPECT_EQ(lang.GetCode(), "en_us");
        EXPECT_EQ(lang.GetLanguageName(), "English");
        EXPECT_EQ(lang.GetDocumentFile(), LangFile("en_us"));
    }
    // Written as built, and not rewritten at the end: nothing changed it.
    EXPECT_TRUE(Read(LangFile("en_us")) == GetBuiltinLanguageFile());

    // Walk the file's Strings the way a translator reads it: every element
    // that holds text must be a key, and its text must be that key's text.
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(LangFile("en_us")));
    XmlNodeList groups;
    // The index in these paths counts from zero, so [0] is the first element of that name, unlike
    // standard XPath, where it would be [1].
    ASSERT_TRUE(doc.SelectNodes("//Varnowen[0]/Strings[0]/*", groups));
    std::vector<bool> seen(kLanguageTextCount, false);
    int texts = 0;
    // Held in a std::function so that the lambda can call itself by name. The prefix grows with
    // "::" on the way down: ExitPrompt inside MainWindow becomes "MainWindow::ExitPrompt".
    std::function<void(XmlNode, const std::string&)> walk = [&](XmlNode node,
                                                                const std::string& prefix) {
        const std::string key = prefix.empty() ? node.name() : prefix + "::" + node.name();
        // The first child decides: an element makes this node a group to descend into, anything
        // else makes it a text. A node with no child counts as an empty text.
        if (node.first_child().type() == pugi::node_element) {
            for (XmlNode c = node.first_child(); c; c = c.next_sibling()) walk(c, key);
            return;
        }
        int index = -1;
        // A failed ASSERT returns from the lambda alone, which is enough to keep an index of -1
        // away from the lookups below; the walk then goes on with the next element.
        ASSERT_TRUE(FindLanguageKey(key, index)) << key;
        std::string text;
        XmlGetText(node, text);
        EXPECT_EQ(LanguageText(index), Rebranded(text)) << key;
        seen[index] = true;
        ++texts;
    };
    for (XmlNode group : groups) walk(group, "");
    // The built-in file lacks 17 of the table's keys. Adding a key to the table without adding it
    // to the file, or the reverse, breaks this count, so the number has to change with them.
    EXPECT_EQ(texts, kLanguageTextCount - 17);
    // The keys the file leaves out keep their built-in texts.
    EXPECT_FALSE(seen[static_cast<int>(TextKey::TorrentSubmitDlg_Caption)]);
    EXPECT_EQ(LanguageText(TextKey::TorrentSubmitDlg_Caption), "Torrent Submit");
    EXPECT_FALSE(seen[static_cast<int>(TextKey::Common_Never)]);
    EXPECT_FALSE(seen[static_cast<int>(TextKey::Options_Task_DiskAllocationBlock)]);

    EXPECT_EQ(LanguageText(TextKey::MainWindow_ExitPrompt), "Exit Halvern?");
    EXPECT_EQ(LanguageText(TextKey::Registry_FileMaker), "&Create .torrent via Halvern");
    EXPECT_EQ(LanguageText(TextKey::Chat_SendToAll), "Send to All");
    EXPECT_EQ(LanguageText(TextKey::Options_Title), "Preferences");
    EXPECT_EQ(GetSharedDialogTexts().ok, "OK");

    // The layout sections the views read are there.
    for (const char* path :
         {"//Varnowen[0]/MainMenu[0]/POPUP", "//Varnowen[0]/LeftTree[0]/All[0]/*",
          "//Varnowen[0]/StatusList[0]/PeerList[0]/*",
          "//Varnowen[0]/StatusList[0]/AbstractContent[0]/*", "//Varnowen[0]/Catalog[0]/*"}) {
        XmlNodeList list;
        EXPECT_TRUE(doc.SelectNodes(path, list));
        EXPECT_FALSE(list.empty()) << path;
    }
}

// Texts that read as plain English, the same before and after the built-in
// file is loaded; a file already in the profile keeps its own wording.
TEST_F(LanguageTest, MendedEnglishTextsInTheTableAndTheBuiltInFile) {
    const struct {
        TextKey key;
        const char* text;
    } cases[] = {
        {TextKey::Message_TorrentExisted, "This torrent is already in the task list!"},
        {TextKey::Message_TorrentDecodeError,
         "Unable to read the torrent file! Please download it again."},
        {TextKey::Message_TorrentDelete,
         "Are you sure you want to remove the task? (keeping downloaded files)"},
        {TextKey::Message_TorrentDeleteInclFiles,
         "Are you sure you want to remove the task including all downloaded files?"},
        {TextKey::Message_FileLargerThan4GB,
         "Some of the files are larger than 4 GiB. Please choose a save location on a file "
         "system that holds files over 4 GiB!"},
        {TextKey::Message_CancelShutDown, "&Cancel shutdown"},
        {TextKey::Chat_SendToAll, "Send to All"},
        {TextKey::Chat_PromptPMHelp,
         "Double-click a user in the online list to send a private message (PM). "},
        {TextKey::Chat_PromptSendInterval, "Please wait 3 seconds before sending another message"},
        {TextKey::Chat_PromptDisabledInTask,
         "Chatting is disabled for this task, please enable it in the task properties dialog"},
        {TextKey::PeerInfo_DisConnected, "Disconnected"},
        {TextKey::FileInfo_ReadWrite, "Read & Write"},
        {TextKey::FileInfo_VeryHigh, "Very High"},
    };
    // The first pass reads the compiled-in table before any file is loaded; the second, after
    // Load, reads what the built-in file put over it. A wording changed in one place but not in
    // the other fails in one pass.
    for (const auto& c : cases)
        EXPECT_EQ(LanguageText(c.key), c.text) << "built in: " << static_cast<int>(c.key);
    {
        CLanguage lang;
        lang.ScanLanguageFiles();
        ASSERT_TRUE(lang.Load(""));
        for (const auto& c : cases)
            EXPECT_EQ(LanguageText(c.key), c.text) << "file: " << static_cast<int>(c.key);
    }
    EXPECT_EQ(Read(LangFile("en_us")).find("Send to all user"), std::string::npos);

    // A profile's own English file, written by an older build, is left as it is.
    ResetLanguageTablesForTest();
    // Replaces the English file that the load above wrote into the same profile.
    WriteLang("en_us", "<Chat><SendToAll>Send to all user</SendToAll></Chat>");
    const std::string before = Read(LangFile("en_us"));
    {
        CLanguage lang;
        lang.ScanLanguageFiles();
        ASSERT_TRUE(lang.Load(""));
        EXPECT_EQ(LanguageText(TextKey::Chat_SendToAll), "Send to all user");
    }
    EXPECT_EQ(Read(LangFile("en_us")), before);
}

TEST_F(LanguageTest, UserLanguageFileIsPreferredAndFallsBackKeyByKey) {
    m_env.Set("LC_ALL", "de_DE.UTF-8");
    // The odd parts are deliberate cases: GroupGeneral has text followed by a child element and
    // must yield just "Allgemein", NoSuchGroup matches no key and must not upset the load, and
    // True is present but empty.
    WriteLang("de_de",
              "<MainWindow><ExitPrompt>Varnowen beenden? varnowen</ExitPrompt></MainWindow>"
              "<Message><TorrentExisted>Gibt es schon</TorrentExisted></Message>"
              "<Options><Connection><GroupGeneral>Allgemein<Deeper>x</Deeper></GroupGeneral>"
              "</Connection></Options><NoSuchGroup><X>y</X></NoSuchGroup>"
              "<Common><OK>Jawohl</OK><True></True></Common>");
    WriteLang("fr_fr", "<Common><OK>D'accord</OK></Common>");
    CLanguage lang;
    lang.ScanLanguageFiles();
    EXPECT_EQ(GetDefaultLanguageCode(), "de_de");
    ASSERT_TRUE(lang.Load(""));  // empty setting: the user's own language
    EXPECT_EQ(lang.GetCode(), "de_de");
    EXPECT_EQ(lang.GetTranslator(), "T de_de");
    // The capitalised name is replaced while loading; the lower-case one is left, because the
    // match is case-sensitive.
    EXPECT_EQ(LanguageText(TextKey::MainWindow_ExitPrompt), "Halvern beenden? varnowen");
    EXPECT_EQ(LanguageText(TextKey::Options_Connection_GroupGeneral), "Allgemein");
    EXPECT_EQ(LanguageText(TextKey::Common_True), "");  // present, so taken even empty
    EXPECT_EQ(GetSharedDialogTexts().ok, "Jawohl");
    EXPECT_EQ(LanguageText(TextKey::Toolbar_TaskStart), "Start");  // not in the file

    // Switching keeps what the new file does not hold from the one before.
    ASSERT_TRUE(lang.Load("French"));
    EXPECT_EQ(lang.GetCode(), "fr_fr");
    EXPECT_EQ(LanguageText(TextKey::Common_OK), "D'accord");
    // The French file has no such text, so the German one loaded before it remains rather than the
    // built-in English.
    EXPECT_EQ(LanguageText(TextKey::Message_TorrentExisted), "Gibt es schon");

    const auto items = GetLanguageMenuItems();
    // The third entry is English, which is offered although this test wrote no file for it.
    ASSERT_EQ(items.size(), 3u);  // French, English, German in table order
    EXPECT_EQ(items[0].caption, "English");
    // The command id is offset by 8 although this is the first menu entry, so it does not follow
    // from the position in the menu.
    EXPECT_EQ(items[0].commandId, kLanguageMenuFirstId + 8);
    EXPECT_EQ(GetLanguageNameByIndex(13), "German");
    EXPECT_EQ(GetLanguageNameByIndex(0), "");  // Arabic: no file
    EXPECT_EQ(GetLanguageNameByIndex(37), "");
}

TEST_F(LanguageTest, MalformedUserFileIsNeverOverwritten) {
    m_env.Set("LC_ALL", "de_DE.UTF-8");
    // MainWindow is never closed, so the end tags that WriteLang adds do not match and the file
    // cannot be parsed.
    WriteLang("de_de", "<MainWindow><ExitPrompt>Beenden?</ExitPrompt>");  // cut short
    const std::string broken = Read(LangFile("de_de"));
    {
        // The object must be gone before the file is compared, because a save at destruction is
        // what could overwrite the user's broken file.
        CLanguage lang;
        lang.ScanLanguageFiles();
        ASSERT_TRUE(lang.Load("German"));
        EXPECT_EQ(lang.GetCode(), "en_us");  // the texts in force are English
        EXPECT_EQ(LanguageText(TextKey::MainWindow_ExitPrompt), "Exit Halvern?");
        // Callers still get a document to read layout from, and its file name is the English one,
        // so later layout changes cannot land in the German file.
        ASSERT_NE(lang.GetDocument(), nullptr);
        EXPECT_EQ(lang.GetDocumentFile(), LangFile("en_us"));
    }
    EXPECT_EQ(Read(LangFile("de_de")), broken);

    // With a broken English file too, English comes from memory and is saved
    // nowhere.
    ASSERT_TRUE(WriteStringToFile(LangFile("en_us"), "<Varnowen>"));
    {
        CLanguage lang;
        lang.ScanLanguageFiles();
        ASSERT_TRUE(lang.Load("German"));
        EXPECT_EQ(lang.GetCode(), "en_us");
        // An empty file name marks a document that exists in memory alone, which leaves nothing to
        // save to.
        EXPECT_TRUE(lang.GetDocumentFile().empty());
        ASSERT_NE(lang.GetDocument(), nullptr);
    }
    EXPECT_EQ(Read(LangFile("de_de")), broken);
    EXPECT_EQ(Read(LangFile("en_us")), "<Varnowen>");
}

TEST_F(LanguageTest, LayoutChangesAreSavedToTheFileTheyCameFrom) {
    WriteLang("fr_fr", "", "<LeftTree size='185'/>");
    {
        CLanguage lang;
        lang.ScanLanguageFiles();
        ASSERT_TRUE(lang.Load("French"));
        XmlNode tree;
        // The node is a handle into the loaded document, so setting the attribute changes the
        // document itself; the save comes when lang leaves this scope.
        ASSERT_TRUE(lang.GetDocument()->SelectSingleNode("//Varnowen[0]/LeftTree[0]", tree));
        XmlSetAttributeInt64(tree, "size", 240);
    }
    CXmlDocument doc;
    ASSERT_TRUE(doc.Load(LangFile("fr_fr")));
    XmlNode tree;
    ASSERT_TRUE(doc.SelectSingleNode("//Varnowen[0]/LeftTree[0]", tree));
    int32_t size = 0;
    EXPECT_TRUE(XmlGetAttributeInt(tree, "size", size));
    EXPECT_EQ(size, 240);
    // Loading a language that has its own file must not create the English one as a side effect.
    EXPECT_FALSE(std::filesystem::exists(LangFile("en_us")));
}

TEST(LanguageLocale, UserLanguageIdFromTheLocale) {
    testsupport::CEnvGuard env;
    // The encoding may be absent or followed by a modifier such as "@valencia". The "C" locale and
    // the unknown "xx_YY" share the fallback id 1033.
    struct Case {
        const char* locale;
        int id;
    } cases[] = {{"de_DE.UTF-8", 1031},  {"cs_CZ.UTF-8", 1029},           {"ja_JP", 1041},
                 {"zh_CN.GB2312", 2052}, {"ca_ES.UTF-8@valencia", 32778}, {"C", 1033},
                 {"xx_YY", 1033}};
    for (const Case& c : cases) {
        // LC_ALL outranks the other locale variables, so the settings of the machine running the
        // test do not matter.
        env.Set("LC_ALL", c.locale);
        EXPECT_EQ(GetUserDefaultLanguageId(), c.id) << c.locale;
    }
    env.Set("LC_ALL", "zh_CN.UTF-8");
    EXPECT_TRUE(IsSimplifiedChineseUser());
    EXPECT_FALSE(IsTraditionalChineseUser());
}

TEST(LanguageRebrandTest, NoBuiltInTextNamesTheProgramByItsOldName) {
    ResetLanguageTablesForTest();
    auto lower = [](std::string s) {
        // The cast is needed because tolower is undefined for negative values, which the bytes of
        // non-ASCII letters can be where char is signed.
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (int i = 0; i < kLanguageTextCount; ++i) {
        EXPECT_EQ(lower(LanguageText(i)).find("varnowen"), std::string::npos) << LanguageKey(i);
    }
    // The built-in file's texts and attribute values; its element names stay.
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml(std::string(GetBuiltinLanguageFile())));
    XmlNode root;
    ASSERT_TRUE(doc.SelectSingleNode("//Varnowen[0]", root));
    // Checks attributes and text nodes but not element names, which keep the old name as part of
    // the file format. Calling it on a text node is harmless, since that has neither attributes
    // nor children.
    std::function<void(XmlNode)> walk = [&](XmlNode node) {
        for (pugi::xml_attribute a : node.attributes()) {
            EXPECT_EQ(lower(a.value()).find("varnowen"), std::string::npos) << node.name();
        }
        for (XmlNode c = node.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_pcdata) {
                EXPECT_EQ(lower(c.value()).find("varnowen"), std::string::npos) << node.name();
            }
            walk(c);
        }
    };
    // Starts below the root, so the root element's own attributes are not part of the check.
    for (XmlNode c = root.first_child(); c; c = c.next_sibling()) walk(c);
}

TEST(LanguageRebrandTest, RebrandsEveryOccurrence) {
    EXPECT_EQ(RebrandText("Varnowen and Varnowen"), "Halvern and Halvern");
    // With no gap between the names, a search that skipped a character after each replacement
    // would miss the second one.
    EXPECT_EQ(RebrandText("VarnowenVarnowen"), "HalvernHalvern");
    EXPECT_EQ(RebrandText("none"), "none");
}

}  // namespace
