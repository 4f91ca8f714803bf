#include "engine/command_line.h"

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
    m_values.push_back(MakeFullPath(token, m_baseFolder));
    return true;
}

std::string MultiValueArgument::Syntax(const std::string& prefix) const {
    return SyntaxForm(prefix, true, prefix.empty() ? std::string() : "value") + "...";
}

// --- the set ---------------------------------------------------------------

ArgumentSet::ArgumentSet(std::string programName) : m_programName(std::move(programName)) {
    if (m_programName.empty()) m_programName = FileTitle(GetModulePath());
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
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (!current.empty()) tokens.push_back(std::move(current));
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

CommandLineArgument* ArgumentSet::FindNamed(const std::string& name) const {
    for (const Entry& e : m_entries) {
        if (e.kind != Kind::kNamed) continue;
        for (const std::string& n : e.argument->Names()) {
            if (EqualsNoCase(n, name)) return e.argument.get();
        }
    }
    return nullptr;
}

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

bool ArgumentSet::ParseTokens(const std::vector<std::string>& tokens) {
    m_error.clear();
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        CommandLineArgument* argument = nullptr;
        bool named = false;
        if (token.size() > 1 && token[0] == '-') {
            argument = FindNamed(token.substr(1));
            named = true;
        } else if (token.size() > 1 && token[0] == '/') {
            // A path unless it is exactly a name.
            argument = FindNamed(token.substr(1));
            named = argument != nullptr;
        }
        if (!named) argument = FindPositional();
        if (!argument) return Fail("Unrecognized argument '" + token + "'.");

        if (argument->TakesValue()) {
            std::string value = token;
            if (named) {
                if (i + 1 >= tokens.size()) {
                    return Fail("Argument '" + argument->Name() + "' expects a parameter.");
                }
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
            return Fail("Argument '" + argument->Name() + "' already present.");
        }
        argument->SetPresent();
    }
    for (const Entry& e : m_entries) {
        if (!e.argument->IsSatisfied()) {
            return Fail("Expected argument '" + e.argument->Name() + "'.");
        }
    }
    return true;
}

bool ArgumentSet::Finish() {
    m_shown.clear();
    if (m_error.empty() && !m_help->IsPresent()) return true;
    if (m_help->IsPresent()) m_error.clear();
    m_shown = Usage(m_error);
    return false;
}

std::string ArgumentSet::Usage(const std::string& message) const {
    std::string text;
    const std::string version = VersionText();
    if (!version.empty()) text += version;
    const std::string& shown = message.empty() ? m_error : message;
    if (!shown.empty()) text += shown + "\n\n";
    text += "Usage: " + m_programName;
    for (const Entry& e : m_entries) {
        text += " " + e.argument->Syntax(e.kind == Kind::kNamed ? "/" : "");
    }
    text += "\n\n";
    for (const Entry& e : m_entries) {
        const std::string line = e.argument->DescriptionLine(e.kind == Kind::kNamed ? "/" : "");
        if (!line.empty()) text += line + "\n";
    }
    return text;
}

// --- the program's options -------------------------------------------------

ProgramArgumentSet::ProgramArgumentSet(const std::string& baseFolder, std::string programName)
    : ArgumentSet(std::move(programName)) {
    using Names = std::vector<std::string>;
    m_make =
        Add(std::make_unique<SwitchArgument>(Names{"m", "make"}, "make torrent."), Kind::kNamed);
    m_silent =
        Add(std::make_unique<SwitchArgument>(Names{"s", "silent"}, "silent mode"), Kind::kNamed);
    m_paused = Add(std::make_unique<SwitchArgument>(Names{"p", "paused"}, "start as paused"),
                   Kind::kNamed);
    m_tray = Add(std::make_unique<SwitchArgument>(Names{"tray"}, "minimize to system tray"),
                 Kind::kNamed);
    m_dummy =
        Add(std::make_unique<SwitchArgument>(Names{"dummy"}, "do not process the command line"),
            Kind::kNamed);
    m_files = Add(std::make_unique<MultiValueArgument>(Names{"file"}, "source file name.", "value",
                                                       baseFolder),
                  Kind::kPositional);
    m_output = Add(
        std::make_unique<ValueArgument>(Names{"o", "output"}, "target location.", "value", true),
        Kind::kNamed);
    m_baseFolder = baseFolder;
}

CommandLineRequest ProgramArgumentSet::MakeRequest() const {
    CommandLineRequest r;
    r.tray = m_tray->IsPresent();
    r.dummy = m_dummy->IsPresent();
    r.make = m_make->IsPresent();
    r.silent = m_silent->IsPresent();
    r.paused = m_paused->IsPresent();
    const std::vector<std::string>& values = m_files->Values();
    r.noFile = values.size() < 2;
    if (!r.noFile) {
        r.file = values[1];
        // The target location is the giving process's too, like the file.
        if (!m_output->Value().empty()) r.output = MakeFullPath(m_output->Value(), m_baseFolder);
    }
    r.parsed = true;
    return r;
}

CommandLineRequest ParseCommandLine(const std::vector<std::string>& tokens,
                                    const std::string& baseFolder, const std::string& programName) {
    ProgramArgumentSet set(baseFolder, programName);
    if (!set.Parse(tokens)) {
        CommandLineRequest failed;
        failed.usageText = set.GetShownText();
        failed.help = set.GetError().empty();
        return failed;
    }
    return set.MakeRequest();
}

CommandLineRequest ParseCommandLine(const std::string& commandLine, const std::string& baseFolder,
                                    const std::string& programName) {
    return ParseCommandLine(ArgumentSet::Tokenize(commandLine), baseFolder, programName);
}

void ShowCommandLineText(const std::string& text) {
    if (IUiServices* ui = GetUiServices()) ui->ShowCommandLineText(text);
}
