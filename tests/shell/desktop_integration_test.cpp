/*
 * Runs the desktop integration against a temporary home folder and checks the files it leaves
 * there. The fixture points the home, XDG, profile and PATH variables below that folder, so what
 * the tests prepare and what the code writes lie side by side. A typical test prepares a
 * mimeapps.list or an entry, calls a Register or Restore method on a freshly built
 * CDesktopIntegration and compares the text on disk. What has to survive between two such calls
 * must therefore come from files, not from the object. Small helpers read Exec lines and PNG
 * headers back as a consumer would, and the last test passes plain text through SetKeyFileValue
 * without the fixture.
 */
#include "shell/desktop_integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/profile_document.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::CEnvGuard;
using testsupport::CTempDir;

// The Exec value as a launcher reads it: the key file's string escapes
// first, then the quoting rules, then "%%".
std::vector<std::string> ParseExec(const std::string& value) {
    // This pass has to run before the quoting pass, because the two escapes are nested. A dollar
    // sign stored as two backslashes and "$" becomes one backslash and "$" here, and a bare "$" in
    // the next loop.
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            s += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            s += value[i];
        }
    }
    std::vector<std::string> args;
    std::string cur;
    // inArg is kept apart from cur so that an empty quoted argument counts: for "" the opening
    // quote sets inArg, cur stays empty, and an empty string is still pushed.
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            // Within quotes a backslash takes the next character as it is, so an escaped quote
            // does not end the argument. Outside quotes a backslash is an ordinary character.
            if (c == '\\' && i + 1 < s.size()) {
                cur += s[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == ' ') {
            if (inArg) args.push_back(cur);
            cur.clear();
            inArg = false;
        } else if (c == '"') {
            quoted = inArg = true;
        } else {
            cur += c;
            inArg = true;
        }
    }
    // The last argument has no space behind it to push it, so it is pushed here. An unclosed quote
    // ends here as well, without an error.
    if (inArg) args.push_back(cur);
    for (std::string& a : args) {
        std::string out;
        for (size_t i = 0; i < a.size(); ++i) {
            out += a[i];
            // Skips the second sign of a pair, so "100%% back" becomes "100% back" while a lone
            // "%F" stays as it is. This lets the tests tell a field code from a percent sign in a
            // path.
            if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
        }
        a = out;
    }
    return args;
}

// A failed read is not reported to the caller, so tests that care whether a file is there ask
// FileExists instead.
std::string Read(const std::string& path) {
    std::string text;
    ReadFileToString(path, text);
    return text;
}

std::string ExecOf(const std::string& entry) {
    // The newline in front ties the match to the start of a line, so a key such as TryExec is not
    // taken for Exec. Only the first Exec line is looked at.
    const size_t at = entry.find("\nExec=");
    if (at == std::string::npos) return {};
    const size_t end = entry.find('\n', at + 1);
    // Six is the length of "\nExec=". For "[D]\nExec=a b\n", at is 3 and end is 12, so three
    // characters from position 9 are taken: "a b". Without a closing newline, end is npos and
    // substr cuts the huge length at the end of the text.
    return entry.substr(at + 6, end - at - 6);
}

class DesktopIntegrationTest : public ::testing::Test {
protected:
    // The variables have to be in place before a test calls DesktopFolders::FromEnvironment, which
    // reads them. A test may still change single ones in its body, since Integration() reads them
    // anew.
    DesktopIntegrationTest() {
        m_env.Set("HOME", m_home.Path().c_str());
        m_env.Set("XDG_DATA_HOME", nullptr);
        m_env.Set("XDG_CONFIG_HOME", nullptr);
        // The machine's own lists are not the point here.
        m_env.Set("XDG_CONFIG_DIRS", (m_home / "etc-xdg").c_str());
        m_env.Set("XDG_DATA_DIRS", (m_home / "usr-share").c_str());
        m_env.Set("XDG_CURRENT_DESKTOP", nullptr);
        m_env.Set("HALVERN_HOME", (m_home / "profile").c_str());
        // The database tools are not the point here.
        m_env.Set("PATH", (m_home / "nobin").c_str());
        // Lets tests write or link mimeapps.list directly, without making its folder first.
        std::filesystem::create_directories(m_home / ".config");
    }
    // Each call builds a new object from the environment as it is now, like a new start of the
    // program. The program path is fixed so that Exec lines can be compared as text.
    CDesktopIntegration Integration(const std::string& program = "/opt/halvern/halvern") {
        DesktopFolders folders = DesktopFolders::FromEnvironment();
        folders.program = program;
        return CDesktopIntegration(folders);
    }
    std::string MimeApps() const { return m_home / ".config/mimeapps.list"; }

    // Declared before m_env, so the folder is made before the guard and outlives it.
    CTempDir m_home{"halvern-desktop"};
    CEnvGuard m_env;
};

// A data folder outside home is replaced by the default below home, while a config folder inside
// home is taken as given. The two are judged separately.
TEST_F(DesktopIntegrationTest, FoldersStayInsideHome) {
    m_env.Set("XDG_DATA_HOME", "/etc/elsewhere");
    m_env.Set("XDG_CONFIG_HOME", (m_home / "cfg").c_str());
    const DesktopFolders f = DesktopFolders::FromEnvironment();
    EXPECT_EQ(f.data, m_home / ".local/share");
    EXPECT_EQ(f.config, m_home / "cfg");
}

TEST_F(DesktopIntegrationTest, FolderOutsideHomeIsLoggedOnce) {
    EngineLog().Open();
    // Discards lines logged earlier, so the count below covers just the two calls that follow.
    EngineLog().Take();
    // The path differs from the one in FoldersStayInsideHome: if both tests run in one process,
    // that path may have had its single log line already.
    m_env.Set("XDG_DATA_HOME", "/etc/elsewhere-once");
    DesktopFolders::FromEnvironment();
    DesktopFolders::FromEnvironment();
    const std::vector<std::string> lines = EngineLog().Take();
    EngineLog().Close();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/etc/elsewhere-once"), std::string::npos) << lines[0];
}

// Another application that is the default, wherever the desktop finds it,
// stays the default; the entry that lists this program as an opener is
// written all the same.
TEST_F(DesktopIntegrationTest, AnotherDefaultIsLeftAlone) {
    struct Case {
        const char* list;  // below the home folder
        const char* desktop;
    };
    // etc-xdg and usr-share are the folders the fixture named in XDG_CONFIG_DIRS and
    // XDG_DATA_DIRS. The second case needs XDG_CURRENT_DESKTOP, as its file name carries the
    // desktop's name in lower case.
    const Case cases[] = {
        {".config/mimeapps.list", nullptr},
        {".config/xfce-mimeapps.list", "XFCE"},
        {"etc-xdg/mimeapps.list", nullptr},
        {".local/share/applications/mimeapps.list", nullptr},
        {"usr-share/applications/mimeapps.list", nullptr},
    };
    // halvern.desktop appears under the added associations and second among the defaults. Neither
    // makes it the default: the first name in [Default Applications] counts, which is
    // other.desktop.
    const std::string text =
        "# mine\n[Added Associations]\napplication/x-bittorrent=halvern.desktop;\n\n"
        "[Default Applications]\napplication/x-bittorrent=other.desktop;halvern.desktop;\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // With .local gone, the entry found at the end of a round was written in that round.
        std::filesystem::remove_all(m_home / ".local");
        std::filesystem::remove_all(m_home / "etc-xdg");
        std::filesystem::remove_all(m_home / "usr-share");
        std::filesystem::remove(MimeApps());
        m_env.Set("XDG_CURRENT_DESKTOP", c.desktop);
        std::filesystem::create_directories(GetDirectoryPart(m_home / c.list));
        ASSERT_TRUE(WriteStringToFile(m_home / c.list, text));
        EXPECT_EQ(Integration().CurrentTorrentHandler(), "other.desktop");
        // False says that the default belongs to someone else. It does not mean that nothing was
        // written, as the check for the entry below shows.
        EXPECT_FALSE(Integration().RegisterTorrentFileType("x"));
        EXPECT_EQ(Read(m_home / c.list), text);
        if (std::string(c.list) != ".config/mimeapps.list") {
            EXPECT_FALSE(FileExists(MimeApps()));
        }
        EXPECT_TRUE(FileExists(m_home / ".local/share/applications/halvern.desktop"));
        // Nothing was replaced, so no old handler may be noted. A note here would make a later
        // restore write a value into a list that was never changed.
        EXPECT_EQ(GetProfileText(kIntegrationSection, kOldDefaultEntry, ""), "");
    }
    // The Options row unticked: the user's list is not touched either.
    std::filesystem::remove_all(m_home / "usr-share");
    // The last round's list has just been removed, so no other default stands in the way. kLeave
    // alone keeps mimeapps.list from being created, and the call still returns true.
    EXPECT_TRUE(
        Integration().RegisterTorrentFileType("x", CDesktopIntegration::DefaultHandler::kLeave));
    EXPECT_FALSE(FileExists(MimeApps()));
}

// Asked for (the user ticked the row), the default is taken; the handler
// it replaces is kept once and put back when the row is unticked.
TEST_F(DesktopIntegrationTest, ATakenDefaultIsKeptOnceAndPutBack) {
    const std::string before =
        "# mine\n[Added Associations]\napplication/x-bittorrent=other.desktop;\n\n"
        "[Default Applications]\ntext/plain=vim.desktop;\napplication/x-bittorrent=other.desktop;\n"
        "image/png=eog.desktop;\n";
    ASSERT_TRUE(WriteStringToFile(MimeApps(), before));
    const auto take = CDesktopIntegration::DefaultHandler::kTake;
    EXPECT_TRUE(Integration().RegisterTorrentFileType("x", take));
    const std::string once = Read(MimeApps());
    std::string expected = before;
    // rfind finds the last occurrence, the one under [Default Applications]. The same text under
    // [Added Associations] has to stay. Fourteen is the length of "other.desktop;".
    expected.replace(expected.rfind("other.desktop;"), 14, "halvern.desktop;");
    EXPECT_EQ(once, expected);
    // The backup is the whole value with its closing semicolon, which lets the restore give back
    // the same text.
    EXPECT_EQ(GetProfileText(kIntegrationSection, kOldDefaultEntry, ""), "other.desktop;");
    // A later start keeps the backup and writes nothing new.
    EXPECT_TRUE(Integration().RegisterTorrentFileType("x"));
    EXPECT_EQ(Read(MimeApps()), once);
    // By now the list names halvern.desktop. Had this second call saved the current value again,
    // the old handler would be lost.
    EXPECT_EQ(GetProfileText(kIntegrationSection, kOldDefaultEntry, ""), "other.desktop;");

    Integration().RestoreTorrentFileType();
    // Comparing the full text shows that the comment, the other sections and the order of lines
    // come through both the change and its undoing.
    EXPECT_EQ(Read(MimeApps()), before);
    EXPECT_EQ(GetProfileText(kIntegrationSection, kOldDefaultEntry, ""), "");
}

TEST_F(DesktopIntegrationTest, WithoutAPreviousDefaultOursStays) {
    // The text ends without a newline, so one has to be added before the new line; otherwise the
    // two keys would run together.
    const std::string before = "[Default Applications]\ntext/plain=vim.desktop;";
    ASSERT_TRUE(WriteStringToFile(MimeApps(), before));
    Integration().RegisterTorrentFileType("x");
    // The second call finds the program already set as the default and must not add a second line.
    Integration().RegisterTorrentFileType("x");
    EXPECT_EQ(Read(MimeApps()),
              "[Default Applications]\ntext/plain=vim.desktop;\n"
              "application/x-bittorrent=halvern.desktop;\n");
    // No backup exists, so there is nothing to put back and the line stays.
    Integration().RestoreTorrentFileType();
    EXPECT_NE(Read(MimeApps()).find("application/x-bittorrent=halvern.desktop;"),
              std::string::npos);
}

TEST_F(DesktopIntegrationTest, ALinkedListIsWrittenWhereItLies) {
    std::filesystem::create_directories(m_home / "dotfiles");
    ASSERT_TRUE(WriteStringToFile(m_home / "dotfiles/mimeapps.list", "[Default Applications]\n"));
    std::filesystem::create_symlink(m_home / "dotfiles/mimeapps.list", MimeApps());
    Integration().RegisterTorrentFileType("x");
    // A write that renamed a new file over the link would leave a plain file here and the real
    // list in dotfiles unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(MimeApps()));
    EXPECT_EQ(Read(m_home / "dotfiles/mimeapps.list"),
              "[Default Applications]\napplication/x-bittorrent=halvern.desktop;\n");

    // A link out of the home folder is left alone.
    CTempDir outside{"halvern-outside"};
    ASSERT_TRUE(WriteStringToFile(outside / "mimeapps.list", "[Default Applications]\n"));
    std::filesystem::remove(MimeApps());
    std::filesystem::create_symlink(outside / "mimeapps.list", MimeApps());
    // The list has the right section and no default, just like the one in dotfiles, which got its
    // line. The only difference is where the link leads.
    Integration().RegisterTorrentFileType("x");
    EXPECT_EQ(Read(outside / "mimeapps.list"), "[Default Applications]\n");
}

TEST_F(DesktopIntegrationTest, NoListGetsOneSection) {
    Integration().RegisterTorrentFileType("x");
    EXPECT_EQ(Read(MimeApps()),
              "[Default Applications]\napplication/x-bittorrent=halvern.desktop;\n");
}

TEST_F(DesktopIntegrationTest, EntryAndPackage) {
    Integration().RegisterTorrentFileType("Unfinished <file> & co");
    const std::string entry = Read(m_home / ".local/share/applications/halvern.desktop");
    // %F stands outside the quotes because the Desktop Entry rules do not allow field codes inside
    // a quoted argument.
    EXPECT_NE(entry.find("\nExec=\"/opt/halvern/halvern\" %F\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=application/x-bittorrent;\n"), std::string::npos);
    EXPECT_EQ(entry.find("dummy"), std::string::npos);
    const std::string package = Read(m_home / ".local/share/mime/packages/halvern.xml");
    EXPECT_NE(package.find("<glob pattern=\"*.vn!\"/>"), std::string::npos);
    // The description goes into XML, so its angle brackets and ampersand have to be escaped or the
    // package would not parse.
    EXPECT_NE(package.find("Unfinished &lt;file&gt; &amp; co"), std::string::npos);
    // The desktop's own type for .torrent files is not defined again.
    EXPECT_EQ(package.find("application/x-bittorrent"), std::string::npos) << package;
    EXPECT_EQ(package.find("*.torrent"), std::string::npos) << package;
}

// The width and height a PNG's header gives; 0 when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
    // A PNG starts with an 8-byte signature, a 4-byte chunk length and the 4-byte name IHDR. Width
    // follows at 16 and height at 20, so 24 bytes are the least that can be read.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    // PNG numbers have the high byte first: 00 00 01 00 is 256. The cast to uint8_t matters where
    // char is signed, since a byte of 0x80 or more would otherwise spread ones over the upper
    // bits.
    auto be = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {be(16), be(20)};
}

// The icon the entries name is there, in every size a desktop asks for, and
// goes again with the file-type registration.
TEST_F(DesktopIntegrationTest, IconInTheUsersThemeWithTheEntry) {
    Integration().RegisterTorrentFileType("x");
    EXPECT_NE(Read(m_home / ".local/share/applications/halvern.desktop").find("\nIcon=halvern\n"),
              std::string::npos);
    const std::string theme = m_home / ".local/share/icons/hicolor";
    for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(PngSize(Read(theme + "/" + name + "/apps/halvern.png")),
                  std::make_pair(size, size))
            << name;
    }
    const std::string svg = Read(theme + "/scalable/apps/halvern.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    // Eight PNG sizes and one SVG. An icon added to the program changes this number and the size
    // list above.
    EXPECT_EQ(Integration().IconPaths().size(), 9u);

    Integration().RestoreTorrentFileType();
    for (const std::string& path : Integration().IconPaths())
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    // Only the program's own files went: the theme's folders stay.
    EXPECT_TRUE(std::filesystem::is_directory(theme + "/48x48/apps"));
}

TEST_F(DesktopIntegrationTest, OddProgramPathRoundTripsThroughExec) {
    // The path holds the characters that need care in an Exec line. For one backslash the file
    // needs four: ParseExec's first pass turns them into two and its second into one.
    const std::string odd = m_home / "my \"odd\" $HOME `x` 100% back\\slash/halvern";
    Integration(odd).RegisterTorrentFileType("x");
    const std::string exec = ExecOf(Read(m_home / ".local/share/applications/halvern.desktop"));
    EXPECT_EQ(ParseExec(exec), (std::vector<std::string>{odd, "%F"})) << exec;

    Integration(odd).RegisterExplorerMakeVerbs("&Create .torrent", "&Create .torrent");
    const std::string menu =
        Read(m_home / ".local/share/kio/servicemenus/halvern-make-torrent.desktop");
    EXPECT_EQ(ParseExec(ExecOf(menu)), (std::vector<std::string>{odd, "-m", "%f"}));
    // The ampersand marks a keyboard shortcut in a menu text. A desktop file has no such mark and
    // would show it, so it is dropped.
    EXPECT_NE(menu.find("\nName=Create .torrent\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(
        stat((m_home / ".local/share/kio/servicemenus/halvern-make-torrent.desktop").c_str(), &st),
        0);
    // KIO accepts a service menu from the user's own folder as authorized when the file is
    // executable.
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    std::string bad;
    // An argument with a newline is refused outright, and the caller learns it from the return
    // value.
    EXPECT_FALSE(QuoteDesktopExecArgument("/a\nb", bad));
}

TEST_F(DesktopIntegrationTest, VerbsAndAutostartComeAndGo) {
    CDesktopIntegration d = Integration();
    d.RegisterExplorerMakeVerbs("&Make", "&Make");
    d.RegisterRunAtStartup();
    EXPECT_TRUE(FileExists(d.DolphinMenuPath()));
    // The Nemo action puts the program in single quotes, while the autostart entry uses double
    // quotes and takes no file argument.
    EXPECT_NE(Read(d.NemoActionPath()).find("\nExec='/opt/halvern/halvern' -m %F\n"),
              std::string::npos);
    EXPECT_NE(Read(d.AutostartPath()).find("\nExec=\"/opt/halvern/halvern\"\n"), std::string::npos);
    d.UnregisterExplorerMakeVerbs();
    d.UnregisterRunAtStartup();
    EXPECT_FALSE(FileExists(d.DolphinMenuPath()));
    EXPECT_FALSE(FileExists(d.NemoActionPath()));
    EXPECT_FALSE(FileExists(d.AutostartPath()));
}

// Everything written below a folder, as relative names.
std::vector<std::string> Written(const std::string& folder) {
    std::vector<std::string> names;
    // The iterator does not follow links to folders, and its order is unspecified. That is enough
    // here, where the result is compared with an empty list.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(e.path(), folder).string());
    }
    return names;
}

TEST_F(DesktopIntegrationTest, AFolderLinkedOutOfHomeGetsNothing) {
    const char* linked[] = {".local/share/applications", ".local/share/mime", ".config",
                            ".local/share/kio", ".local/share/nemo"};
    for (const char* folder : linked) {
        SCOPED_TRACE(folder);
        CTempDir outside{"halvern-outside"};
        // remove_all deletes a link itself, not what it leads to, so the link from the previous
        // round goes and the folders start afresh.
        std::filesystem::remove_all(m_home / ".local");
        std::filesystem::remove_all(m_home / ".config");
        std::filesystem::create_directories(GetDirectoryPart(m_home / folder));
        std::filesystem::create_directory_symlink(outside.Path(), m_home / folder);
        CDesktopIntegration d = Integration();
        d.RegisterTorrentFileType("x");
        d.RegisterExplorerMakeVerbs("&Make", "&Make");
        d.RegisterRunAtStartup();
        EXPECT_EQ(Written(outside.Path()), std::vector<std::string>{});
    }
    // The others still are written.
    EXPECT_TRUE(FileExists(m_home / ".local/share/applications/halvern.desktop"));
}

TEST_F(DesktopIntegrationTest, FilesThatNeverEndAreNeitherReadNorReplaced) {
    const std::string entry = m_home / ".local/share/applications/halvern.desktop";
    std::filesystem::create_directories(GetDirectoryPart(entry));
    // Two MiB of comment followed by a valid section: a reader that accepted the size would find
    // the section and add its line.
    const std::string big = std::string(2 << 20, '#') + "\n[Default Applications]\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string list;  // mimeapps.list afterwards; "" when it stays what it is
    };
    const Case cases[] = {
        {"list links to /dev/zero",
         [&] { std::filesystem::create_symlink("/dev/zero", MimeApps()); }, ""},
        {"list is a FIFO", [&] { ASSERT_EQ(mkfifo(MimeApps().c_str(), 0600), 0); }, ""},
        {"list is too large", [&] { ASSERT_TRUE(WriteStringToFile(MimeApps(), big)); }, big},
        {"entry links to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", entry); },
         "[Default Applications]\napplication/x-bittorrent=halvern.desktop;\n"},
        {"entry is a FIFO", [&] { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); },
         "[Default Applications]\napplication/x-bittorrent=halvern.desktop;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(MimeApps());
        std::filesystem::remove(entry);
        c.make();
        // Taken after make() and before the calls under test. symlink_status looks at the link
        // itself, so nothing opens /dev/zero or the FIFO.
        const auto type = std::filesystem::symlink_status(MimeApps()).type();
        Integration().RegisterTorrentFileType("x");
        Integration().RestoreTorrentFileType();
        // Reading such a list back would not end, so only its type is compared: a link must still
        // be a link and a FIFO a FIFO.
        if (c.list.empty()) {
            EXPECT_EQ(std::filesystem::symlink_status(MimeApps()).type(), type);
        } else {
            EXPECT_EQ(Read(MimeApps()), c.list);
        }
        // The entry is a plain file of ours again.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)));
        // RestoreTorrentFileType has run by now, so this also shows that the entry outlives it,
        // unlike the icons.
        EXPECT_NE(Read(entry).find("MimeType=application/x-bittorrent;"), std::string::npos);
    }
}

struct KeyFileCase {
    const char* text;
    const char* expected;
};

TEST(KeyFileLineTest, OnlyTheOneLineChanges) {
    // In order: an empty text gets the section; a missing section is added after a blank line;
    // line ends of "\r\n" are kept; a new key goes above the blank line that closes its section,
    // and the same key in [B] is left alone; a commented-out key does not count as the key.
    const KeyFileCase cases[] = {
        {"", "[Default Applications]\nk=v\n"},
        {"[A]\nk=x\n", "[A]\nk=x\n\n[Default Applications]\nk=v\n"},
        {"[Default Applications]\r\nk = old\r\nz=1\r\n",
         "[Default Applications]\r\nk=v\r\nz=1\r\n"},
        {"[Default Applications]\na=1\n\n[B]\nk=2\n",
         "[Default Applications]\na=1\nk=v\n\n[B]\nk=2\n"},
        {"[Default Applications]\n#k=1\n", "[Default Applications]\n#k=1\nk=v\n"},
    };
    for (const KeyFileCase& c : cases) {
        EXPECT_EQ(SetKeyFileValue(c.text, "Default Applications", "k", "v"), c.expected) << c.text;
    }
}

}  // namespace
