/*
 * Checks how a command line turns into a CommandLineRequest: the split into tokens, the options
 * and file names, the errors with their usage text, and the version. Three of the tests are
 * tables, where a row holds a line and the fields it must give, and one loop parses the row and
 * compares field by field. The first token stands for the program and is not taken as a file. The
 * tests share no state, so their order does not matter.
 */
#include "engine/command_line.h"

#include <gtest/gtest.h>

namespace {

// Relative names are resolved against /work/base, so "a.torrent" must come out as
// "/work/base/a.torrent". The program kind is left to its default, which accepts -tray and -dummy.
CommandLineRequest Parse(const std::string& line) {
    return ParseCommandLine(line, "/work/base", "halvern");
}

TEST(CommandLine, TokenizeQuotesAndBlanks) {
    using V = std::vector<std::string>;
    // Blank, tab, CR and LF all separate tokens, and a run of them counts once; only the blank
    // inside the quotes stays.
    EXPECT_EQ(ArgumentSet::Tokenize("a  \"b c\"\td\r\ne"), (V{"a", "b c", "d", "e"}));
    EXPECT_EQ(ArgumentSet::Tokenize("x \"\" y"), (V{"x", "y"}));  // empty quotes give nothing
    EXPECT_EQ(ArgumentSet::Tokenize("a\"b\"c"), (V{"abc"}));      // quotes only toggle
    // A quote that is never closed runs to the end of the line and is not an error.
    EXPECT_EQ(ArgumentSet::Tokenize("\"unclosed x"), (V{"unclosed x"}));
    EXPECT_TRUE(ArgumentSet::Tokenize(" \t ").empty());
}

// An option with a value takes the next token: in "-s -p /o out x.torrent", "out" becomes the
// output and x.torrent stays the file. Long names match in any case (/Silent, -PAUSED),
// "../y.torrent" folds to /work/y.torrent, and of two files the first is kept.
TEST(CommandLine, ProgramOptions) {
    struct Case {
        const char* line;
        bool parsed;
        std::string file;
        std::string output;
        // The rows are filled by position, so a field added here needs a value at the same place
        // in every row.
        bool make, silent, paused, tray, dummy, noFile;
    } cases[] = {
        {"prog", true, "", "", false, false, false, false, false, true},
        {"prog a.torrent", true, "/work/base/a.torrent", "", false, false, false, false, false,
         false},
        {"prog -s -p /o out x.torrent", true, "/work/base/x.torrent", "/work/base/out", false, true,
         true, false, false, false},
        {"prog -M /home/u/x.torrent", true, "/home/u/x.torrent", "", true, false, false, false,
         false, false},
        {"prog /make /Silent -PAUSED -tray -dummy ../y.torrent -output /abs", true,
         "/work/y.torrent", "/abs", true, true, true, true, true, false},
        {"prog \"my file.torrent\" second.torrent", true, "/work/base/my file.torrent", "", false,
         false, false, false, false, false},
        // A lone "-" or "/" and a token starting with "@" are files.
        {"prog -", true, "/work/base/-", "", false, false, false, false, false, false},
        {"prog /", true, "/", "", false, false, false, false, false, false},
        {"prog @list", true, "/work/base/@list", "", false, false, false, false, false, false},
        // A "/" path that is not a name is a file, even one that starts like one.
        {"prog /s/file.torrent", true, "/s/file.torrent", "", false, false, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        // When a row fails to parse, the usage text in the message below says why.
        const CommandLineRequest r = Parse(c.line);
        EXPECT_EQ(r.parsed, c.parsed) << c.line << "\n" << r.usageText;
        EXPECT_EQ(r.file, c.file) << c.line;
        EXPECT_EQ(r.output, c.output) << c.line;
        EXPECT_EQ(r.make, c.make) << c.line;
        EXPECT_EQ(r.silent, c.silent) << c.line;
        EXPECT_EQ(r.paused, c.paused) << c.line;
        EXPECT_EQ(r.tray, c.tray) << c.line;
        EXPECT_EQ(r.dummy, c.dummy) << c.line;
        EXPECT_EQ(r.noFile, c.noFile) << c.line;
        EXPECT_TRUE(r.usageText.empty()) << c.line;
    }
}

// A failed parse gives back nothing it had read before the error: "prog x.torrent -o" has already
// met a file, yet file is empty and noFile is true. A short and a long name are one option, so "-s
// -silent" reports 's' as given twice.
TEST(CommandLine, ErrorsShowUsageAndKeepTheEmptyRequest) {
    struct Case {
        const char* line;
        const char* message;  // empty: help, no message
    } cases[] = {
        {"prog --m x", "Unrecognized argument '--m'."},
        {"prog --nonsense", "Unrecognized argument '--nonsense'."},
        {"prog -x x.torrent", "Unrecognized argument '-x'."},
        {"prog -v -v", "Argument 'v' already present."},
        {"prog x.torrent -o", "Argument 'o' expects a parameter."},
        {"prog -o a -o b", "Argument 'o' cannot accept another parameter: 'b'."},
        {"prog -s -silent", "Argument 's' already present."},
        {"prog -? x.torrent", ""},
        {"prog /help", ""},
        {"prog --help", ""},
        {"prog -h -v", ""},  // help wins over the version
    };
    for (const Case& c : cases) {
        const CommandLineRequest r = Parse(c.line);
        EXPECT_FALSE(r.parsed) << c.line;
        EXPECT_TRUE(r.file.empty()) << c.line;
        EXPECT_TRUE(r.noFile) << c.line;
        EXPECT_FALSE(r.silent || r.make || r.paused || r.tray) << c.line;
        // An empty message marks a row that asks for help, so help is true exactly where no error
        // text is expected.
        EXPECT_EQ(r.help, std::string(c.message).empty()) << c.line;
        // An error stands before the usage with an empty line between them, as in "Unrecognized
        // argument '-x'.", two line feeds, "Usage: ".
        const std::string expected = std::string(c.message).empty()
                                         ? std::string("Usage: ")
                                         : std::string(c.message) + "\n\nUsage: ";
        EXPECT_EQ(r.usageText.substr(0, expected.size()), expected) << c.line;
    }
}

TEST(CommandLine, UsageText) {
    const CommandLineRequest r = Parse("prog -h");
    // The whole text is compared, so a change to the name, order or wording of an option has to be
    // made here too.
    EXPECT_EQ(r.usageText,
              "Usage: halvern [/?|h|help] [/v|version] [/m|make] [/s|silent] [/p|paused] [/tray] "
              "[/dummy] [file]... [/o|output <value>]\n\n"
              "/?\t\tShow usage.\n"
              "/v\t\tShow version.\n"
              "/m\t\tmake a torrent of file (a file or a folder).\n"
              "/s\t\tsilent mode\n"
              "/p\t\tstart as paused\n"
              "/tray\t\tminimize to system tray\n"
              "/dummy\t\tdo not process the command line\n"
              "file\t\ta .torrent file to add; with /m, the file or folder to make a torrent of.\n"
              "/o <value>\twhere the download is saved; with /m, the .torrent file to write.\n"
              "\nAn option may also begin with \"-\", a long name with \"--\" (--help).\n");
    // The headless program has no tray and no hand-over to hold back.
    const CommandLineRequest headless =
        ParseCommandLine("prog --help", "/work/base", "halvern-headless", ProgramKind::kHeadless);
    EXPECT_TRUE(headless.help);
    EXPECT_EQ(headless.usageText.find("tray"), std::string::npos);
    EXPECT_EQ(headless.usageText.find("dummy"), std::string::npos);
    // rfind from position 0 can match only at the very start, so 0 means the text begins this way.
    EXPECT_EQ(headless.usageText.rfind("Usage: halvern-headless [/?|h|help] [/v|version] [/m|make]", 0),
              0u);
}

// The forms every Linux program takes, beside the slash forms.
TEST(CommandLine, GnuFormsAndTheVersion) {
    // Help and version leave parsed false although nothing is wrong; their own flags tell them
    // from an error. An error wins over a version asked for earlier: "--version --bogus" has
    // version false.
    struct Case {
        const char* line;
        ProgramKind kind;
        bool parsed, help, version, make, silent;
        std::string output;
        std::string text;  // the start of the shown text
    } cases[] = {
        {"prog --version", ProgramKind::kDesktop, false, false, true, false, false, "",
         "halvern 1.1\n"},
        {"prog -V", ProgramKind::kHeadless, false, false, true, false, false, "",
         "halvern 1.1\n"},
        {"prog /v", ProgramKind::kDesktop, false, false, true, false, false, "", "halvern 1.1\n"},
        {"prog -h", ProgramKind::kDesktop, false, true, false, false, false, "", "Usage: "},
        {"prog --make --silent d --output t.torrent", ProgramKind::kDesktop, true, false, false,
         true, true, "/work/base/t.torrent", ""},
        {"prog --MAKE d", ProgramKind::kHeadless, true, false, false, true, false, "", ""},
        {"prog -tray x.torrent", ProgramKind::kHeadless, false, false, false, false, false, "",
         "Unrecognized argument '-tray'."},
        {"prog --dummy", ProgramKind::kHeadless, false, false, false, false, false, "",
         "Unrecognized argument '--dummy'."},
        {"prog --tray", ProgramKind::kDesktop, true, false, false, false, false, "", ""},
        {"prog --version --bogus", ProgramKind::kDesktop, false, false, false, false, false, "",
         "Unrecognized argument '--bogus'."},
    };
    for (const Case& c : cases) {
        const CommandLineRequest r = ParseCommandLine(c.line, "/work/base", "halvern", c.kind);
        EXPECT_EQ(r.parsed, c.parsed) << c.line << "\n" << r.usageText;
        EXPECT_EQ(r.help, c.help) << c.line;
        EXPECT_EQ(r.version, c.version) << c.line;
        EXPECT_EQ(r.make, c.make) << c.line;
        EXPECT_EQ(r.silent, c.silent) << c.line;
        EXPECT_EQ(r.output, c.output) << c.line;
        // An empty expected text compares zero characters, so it puts no demand on the usage text.
        EXPECT_EQ(r.usageText.substr(0, c.text.size()), c.text) << c.line;
        // The || binds before the ?:, so help or version expects 0 and every other row 2,
        // including the rows that parse.
        EXPECT_EQ(CommandLineExitCode(r), c.help || c.version ? 0 : 2) << c.line;
    }
}

TEST(CommandLine, TokensFromArgvAndTheParsingProcessFolder) {
    // argv keeps blanks inside one argument; relative names are the giving
    // process's, whatever this one's folder is.
    const CommandLineRequest r = ParseCommandLine(
        std::vector<std::string>{"prog", "dir with blank/a.torrent", "", "-s"}, "/elsewhere/cwd");
    EXPECT_TRUE(r.parsed);
    EXPECT_EQ(r.file, "/elsewhere/cwd/dir with blank/a.torrent");
    EXPECT_TRUE(r.silent);
}

}  // namespace
