/*
 * Turns a command line into a CommandLineRequest, or into the usage, error or version text to show
 * in its place. ParseCommandLine builds a ProgramArgumentSet, whose constructor registers the
 * options; ParseTokens then matches the tokens against those entries, and Finish decides whether
 * the start may go on. Values and presence marks live in the argument objects, which the set owns;
 * MakeRequest reads them through raw pointers kept at registration. A failed parse gives a default
 * request with just the text, version and help fields filled in.
 */
#include "engine/command_line.h"

#include <cstdio>

#include "core/paths.h"
#include "core/string_utils.h"
#include "engine/ui_services.h"

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return ToLowerAscii(a) == ToLowerAscii(b);
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// A relative name against the given folder (empty: the working folder).
std::string MakeFullPath(const std::string& name, const std::string& baseFolder) {
    if (name.empty() || name.front() == '/' || baseFolder.empty()) return GetFullPath(name);
    return GetFullPath(JoinPath(baseFolder, name));
}

std::string FileTitle(const std::string& path) {
    std::string name = GetFileNamePart(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace

// --- arguments -----------------------------------------------------------

std::string CommandLineArgument::SyntaxForm(const std::string& prefix, bool optional,
                                            const std::string& valueName) const {
    // An optional named entry reads "[/s|silent]", a required one the same without brackets. An
    // empty prefix means positional: "[file]" when optional, angle brackets when required, so the
    // bracket opened here and the one closed below must follow the same conditions.
    std::string s;
    if (optional) s += "[";
    s += prefix;
    if (prefix.empty() && !optional) s += "<";
    s += Join(m_names, "|");
    if (!valueName.empty()) s += " <" + valueName + ">";
    if (prefix.empty()) {
        s += optional ? "]" : ">";
    } else if (optional) {
        s += "]";
    }
    return s;
}

std::string CommandLineArgument::DescriptionLine(const std::string& prefix) const {
    if (m_description.empty()) return {};
    std::string head = prefix + Name();
    const std::string value = ValueName();
    if (!prefix.empty() && !value.empty()) head += " <" + value + ">";
    // With tab stops every eight columns this lines descriptions up at column 16 for heads shorter
    // than that: "/m" has 2 characters and takes two tabs, the output option's head has 10 and
    // takes one.
    head += head.size() < 8 ? "\t\t" : "\t";
    return head + m_description;
}

std::string SwitchArgument::Syntax(const std::string& prefix) const {
    return SyntaxForm(prefix, true, {});
}

bool ValueArgument::SetValue(const std::string& token) {
    m_value = token;
    return true;
}

std::string ValueArgument::Syntax(const std::string& prefix) const {
    return SyntaxForm(prefix, m_optional, prefix.empty() ? std::string() : m_valueName);
}

bool MultiValueArgument::SetValue(const std::string& token) {
    // Resolved as it is read, the program's own path included. ValueArgument keeps its token as
    // written, so MakeRequest has to resolve the output location itself.
    m_values.push_back(MakeFullPath(token, m_baseFolder));
    return true;
}

std::string MultiValueArgument::Syntax(const std::string& prefix) const {
    return SyntaxForm(prefix, true, prefix.empty() ? std::string() : "value") + "...";
}

// --- the set ---------------------------------------------------------------

ArgumentSet::ArgumentSet(std::string programName) : m_programName(std::move(programName)) {
    if (m_programName.empty()) m_programName = FileTitle(GetModulePath());
    // Registered first, so it heads the usage list, and present in every set: Finish and
    // IsVersionAsked use m_help without a null test.
    m_help = Add(
        std::make_unique<SwitchArgument>(std::vector<std::string>{"?", "h", "help"}, "Show usage."),
        Kind::kNamed);
}

std::vector<std::string> ArgumentSet::Tokenize(const std::string& commandLine) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            // A quote toggles the state without ending the token, so a" b"c gives the one token a
            // bc. An unclosed quote runs to the end of the line.
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next token
            // is gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

bool ArgumentSet::Parse(const std::string& commandLine) {
    return Parse(Tokenize(commandLine));
}

bool ArgumentSet::Parse(const std::vector<std::string>& tokens) {
    std::vector<std::string> kept;
    for (const std::string& t : tokens) {
        if (!t.empty()) kept.push_back(t);
    }
    ParseTokens(kept);
    return Finish();
}

// Case is ignored, so "-MAKE" finds make. Positional entries are passed over, which is why
// "--file" is refused although an entry bears that name.
CommandLineArgument* ArgumentSet::FindNamed(const std::string& name) const {
    for (const Entry& e : m_entries) {
        if (e.kind != Kind::kNamed) continue;
        for (const std::string& n : e.argument->Names()) {
            if (EqualsNoCase(n, name)) return e.argument.get();
        }
    }
    return nullptr;
}

// The first positional entry with room wins, so the order of adding matters: a MultiValueArgument
// never fills up and leaves nothing for positional entries added after it.
CommandLineArgument* ArgumentSet::FindPositional() const {
    for (const Entry& e : m_entries) {
        if (e.kind == Kind::kPositional && e.argument->TakesValue() &&
            e.argument->CanAcceptValue()) {
            return e.argument.get();
        }
    }
    return nullptr;
}

bool ArgumentSet::Fail(std::string text) {
    m_error = std::move(text);
    return false;
}

// Stops at the first error and leaves the marks of earlier tokens in place, which Finish needs to
// honour a help switch that came before it. Values and marks are not reset here, so a set serves
// one parse.
bool ArgumentSet::ParseTokens(const std::vector<std::string>& tokens) {
    m_error.clear();
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        CommandLineArgument* argument = nullptr;
        bool named = false;
        if (token.size() > 3 && token.compare(0, 2, "--") == 0) {
            // The long names only: "--m" is no more a name than "--make" was.
            const std::string name = token.substr(2);
            argument = FindNamed(name);
            if (argument && name.size() < 2) argument = nullptr;
            named = true;
        } else if (token.size() > 1 && token[0] == '-') {
            argument = FindNamed(token.substr(1));
            named = true;
        } else if (token.size() > 1 && token[0] == '/') {
            // A path unless it is exactly a name.
            argument = FindNamed(token.substr(1));
            named = argument != nullptr;
        }
        // A path such as "/srv/a.torrent", or the program's own path in front, gets its entry
        // here. An unknown "-" token is already marked as named, so it is refused below instead of
        // being taken for a file.
        if (!named) argument = FindPositional();
        if (!argument) return Fail("Unrecognized argument '" + token + "'.");

        if (argument->TakesValue()) {
            std::string value = token;
            if (named) {
                if (i + 1 >= tokens.size()) {
                    return Fail("Argument '" + argument->Name() + "' expects a parameter.");
                }
                // The next token is the value whatever it starts with: "-o -s" stores "-s" as the
                // output and does not set silent.
                value = tokens[++i];
            }
            if (!argument->CanAcceptValue()) {
                return Fail("Argument '" + argument->Name() +
                            "' cannot accept another parameter: '" + value + "'.");
            }
            if (!argument->SetValue(value)) {
                return Fail("Argument '" + argument->Name() + "' cannot accept parameter: '" +
                            value + "'.");
            }
        } else if (argument->IsPresent()) {
            // All names of a switch lead to one object, so "-s --silent" counts as a repeat.
            return Fail("Argument '" + argument->Name() + "' already present.");
        }
        // Marked after the value is stored: ValueArgument accepts a value only while it is not
        // present, so an earlier mark would refuse the first one.
        argument->SetPresent();
    }
    for (const Entry& e : m_entries) {
        if (!e.argument->IsSatisfied()) {
            return Fail("Expected argument '" + e.argument->Name() + "'.");
        }
    }
    return true;
}

// True lets the program run; otherwise m_shown holds the text to show. With "-h -x" help is marked
// before the error, so plain usage appears; with "-x -h" parsing stops before the help switch and
// the error stays. Help also wins over version.
bool ArgumentSet::Finish() {
    m_shown.clear();
    const bool version = m_version && m_version->IsPresent();
    if (m_error.empty() && !m_help->IsPresent() && !version) return true;
    if (IsVersionAsked()) {
        m_shown = VersionLine() + "\n";
        return false;
    }
    // Must come before Usage, which falls back to m_error when its message is empty.
    // ParseCommandLine also tells help from an error by the empty text.
    if (m_help->IsPresent()) m_error.clear();
    m_shown = Usage(m_error);
    return false;
}

void ArgumentSet::AddVersionSwitch() {
    m_version = Add(std::make_unique<SwitchArgument>(std::vector<std::string>{"v", "version"},
                                                     "Show version."),
                    Kind::kNamed);
}

bool ArgumentSet::IsVersionAsked() const {
    return m_error.empty() && m_version && m_version->IsPresent() && !m_help->IsPresent();
}

std::string ArgumentSet::VersionLine() const {
    return m_programName + " " + kProgramVersion;
}

std::string ArgumentSet::Usage(const std::string& message) const {
    std::string text;
    const std::string version = VersionText();
    if (!version.empty()) text += version;
    const std::string& shown = message.empty() ? m_error : message;
    if (!shown.empty()) text += shown + "\n\n";
    text += "Usage: " + m_programName;
    for (const Entry& e : m_entries) {
        text += Concat(" ", e.argument->Syntax(e.kind == Kind::kNamed ? "/" : ""));
    }
    text += "\n\n";
    for (const Entry& e : m_entries) {
        const std::string line = e.argument->DescriptionLine(e.kind == Kind::kNamed ? "/" : "");
        if (!line.empty()) text += line + "\n";
    }
    text += "\nAn option may also begin with \"-\", a long name with \"--\" (--help).\n";
    return text;
}

// --- the program's options -------------------------------------------------

ProgramArgumentSet::ProgramArgumentSet(const std::string& baseFolder, std::string programName,
                                       ProgramKind kind)
    : ArgumentSet(std::move(programName)) {
    using Names = std::vector<std::string>;
    AddVersionSwitch();
    m_make = Add(std::make_unique<SwitchArgument>(
                     Names{"m", "make"}, "make a torrent of file (a file or a folder)."),
                 Kind::kNamed);
    m_silent =
        Add(std::make_unique<SwitchArgument>(Names{"s", "silent"}, "silent mode"), Kind::kNamed);
    m_paused = Add(std::make_unique<SwitchArgument>(Names{"p", "paused"}, "start as paused"),
                   Kind::kNamed);
    // The headless set leaves both pointers null, and MakeRequest tests for that. There "-tray" is
    // refused as unknown, while "/tray" counts as a path.
    if (kind == ProgramKind::kDesktop) {
        m_tray = Add(std::make_unique<SwitchArgument>(Names{"tray"}, "minimize to system tray"),
                     Kind::kNamed);
        m_dummy = Add(
            std::make_unique<SwitchArgument>(Names{"dummy"}, "do not process the command line"),
            Kind::kNamed);
    }
    m_files = Add(std::make_unique<MultiValueArgument>(
                      Names{"file"},
                      "a .torrent file to add; with /m, the file or folder to make a torrent of.",
                      "value", baseFolder),
                  Kind::kPositional);
    m_output = Add(std::make_unique<ValueArgument>(
                       Names{"o", "output"},
                       "where the download is saved; with /m, the .torrent file to write.",
                       "value", true),
                   Kind::kNamed);
    m_baseFolder = baseFolder;
}

CommandLineRequest ProgramArgumentSet::MakeRequest() const {
    CommandLineRequest r;
    r.tray = m_tray && m_tray->IsPresent();
    r.dummy = m_dummy && m_dummy->IsPresent();
    r.make = m_make->IsPresent();
    r.silent = m_silent->IsPresent();
    r.paused = m_paused->IsPresent();
    const std::vector<std::string>& values = m_files->Values();
    // The first value is the program's path, so "app a.torrent" gives two values and the second is
    // the file; further ones are ignored. An output given without a file stays out of the request.
    r.noFile = values.size() < 2;
    if (!r.noFile) {
        r.file = values[1];
        // The target location is the giving process's too, like the file.
        if (!m_output->Value().empty()) r.output = MakeFullPath(m_output->Value(), m_baseFolder);
    }
    // Set without a look at the error, so this method is for use after a successful Parse.
    r.parsed = true;
    return r;
}

CommandLineRequest ParseCommandLine(const std::vector<std::string>& tokens,
                                    const std::string& baseFolder, const std::string& programName,
                                    ProgramKind kind) {
    ProgramArgumentSet set(baseFolder, programName, kind);
    if (!set.Parse(tokens)) {
        CommandLineRequest failed;
        failed.usageText = set.GetShownText();
        failed.version = set.IsVersionAsked();
        // Parse fails for an error, for help or for version, so with the other two ruled out help
        // remains.
        failed.help = set.GetError().empty() && !failed.version;
        return failed;
    }
    return set.MakeRequest();
}

CommandLineRequest ParseCommandLine(const std::string& commandLine, const std::string& baseFolder,
                                    const std::string& programName, ProgramKind kind) {
    return ParseCommandLine(ArgumentSet::Tokenize(commandLine), baseFolder, programName, kind);
}

void ShowCommandLineText(const std::string& text) {
    if (IUiServices* ui = GetUiServices()) ui->ShowCommandLineText(text);
}

void PrintCommandLineText(const CommandLineRequest& request) {
    FILE* stream = request.help || request.version ? stdout : stderr;
    std::fputs(request.usageText.c_str(), stream);
    if (!request.usageText.empty() && request.usageText.back() != '\n') std::fputc('\n', stream);
    std::fflush(stream);
}

int CommandLineExitCode(const CommandLineRequest& request) {
    // Meant for a request that did not parse: a parsed one has neither flag set and would give 2
    // as well.
    return request.help || request.version ? 0 : 2;
}
