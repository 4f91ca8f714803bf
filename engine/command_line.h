#pragma once
// The command line: a small argument framework (switches, named values,
// positional values, usage text) and the program's own option set on it.
// Its product is CommandLineRequest, which the start-up reads for the tray
// flag and the first one-second tick (or a second instance's hand-over)
// executes.
//
// On Linux a "/" begins a path, so a token is a switch or named value when it
// starts with "-", or when it starts with "/" and the rest is exactly one of
// the names ("/s", "/o"); any other "/" token is a path. A name of more than
// one letter may also be written as every Linux program takes it, after "--"
// ("--help", "--version", "--make"); unknown "-" tokens are refused.
#include <memory>
#include <string>
#include <vector>

// The version both programs tell.
inline constexpr const char* kProgramVersion = "1.1";

// The parsed form of one command line.
struct CommandLineRequest {
    bool tray = false;
    bool noFile = true;  // fewer than two positional values (the first is the program)
    std::string file;    // the second positional value, as a full path
    std::string output;  // "o" / "output"; empty when absent
    bool make = false;
    bool silent = false;
    bool paused = false;
    bool dummy = false;
    // The parse succeeded (no error, no help asked).
    bool parsed = false;
    // Help was asked for (the usage text holds no error then).
    bool help = false;
    // The version was asked for: the usage text is the version line.
    bool version = false;
    // The usage text (with the error, if any) to show the user; empty when the
    // parse succeeded.
    std::string usageText;
    // The program runs it once the engine is up (engine/maker_flow.h
    // ExecuteCommandLine): the add flow, or the maker for -m.
};

class CommandLineArgument {
public:
    CommandLineArgument(std::vector<std::string> names, std::string description)
        : m_names(std::move(names)), m_description(std::move(description)) {}
    virtual ~CommandLineArgument() = default;

    virtual bool IsSatisfied() const = 0;
    virtual bool TakesValue() const = 0;
    virtual bool CanAcceptValue() const = 0;
    virtual bool SetValue(const std::string& token) = 0;
    // The argument's part of the usage line ("/" prefix for named entries,
    // none for positional ones).
    virtual std::string Syntax(const std::string& prefix) const = 0;
    virtual std::string DescriptionLine(const std::string& prefix) const;

    const std::vector<std::string>& Names() const { return m_names; }
    // The display name in messages.
    const std::string& Name() const { return m_names.front(); }
    bool IsPresent() const { return m_present; }
    void SetPresent() { m_present = true; }

protected:
    // "[" prefix names " <value>" "]" and the other forms of the usage line.
    std::string SyntaxForm(const std::string& prefix, bool optional,
                           const std::string& valueName) const;
    virtual std::string ValueName() const { return {}; }

private:
    std::vector<std::string> m_names;
    std::string m_description;
    bool m_present = false;
};

class SwitchArgument : public CommandLineArgument {
public:
    using CommandLineArgument::CommandLineArgument;
    bool IsSatisfied() const override { return true; }
    bool TakesValue() const override { return false; }
    bool CanAcceptValue() const override { return false; }
    bool SetValue(const std::string&) override { return false; }
    std::string Syntax(const std::string& prefix) const override;
};

// One value.
class ValueArgument : public CommandLineArgument {
public:
    ValueArgument(std::vector<std::string> names, std::string description, std::string valueName,
                  bool optional)
        : CommandLineArgument(std::move(names), std::move(description)),
          m_valueName(std::move(valueName)),
          m_optional(optional) {}
    bool IsSatisfied() const override { return m_optional || IsPresent(); }
    bool TakesValue() const override { return true; }
    bool CanAcceptValue() const override { return !IsPresent(); }
    bool SetValue(const std::string& token) override;
    std::string Syntax(const std::string& prefix) const override;
    const std::string& Value() const { return m_value; }

protected:
    std::string ValueName() const override { return m_valueName; }

private:
    std::string m_valueName;
    bool m_optional;
    std::string m_value;
};

// Any number of values, each made a full path against the base folder.
class MultiValueArgument : public CommandLineArgument {
public:
    MultiValueArgument(std::vector<std::string> names, std::string description,
                       std::string valueName, std::string baseFolder)
        : CommandLineArgument(std::move(names), std::move(description)),
          m_valueName(std::move(valueName)),
          m_baseFolder(std::move(baseFolder)) {}
    bool IsSatisfied() const override { return true; }
    bool TakesValue() const override { return true; }
    bool CanAcceptValue() const override { return true; }
    bool SetValue(const std::string& token) override;
    std::string Syntax(const std::string& prefix) const override;
    const std::vector<std::string>& Values() const { return m_values; }

protected:
    std::string ValueName() const override { return m_valueName; }

private:
    std::string m_valueName;
    std::string m_baseFolder;
    std::vector<std::string> m_values;
};

class ArgumentSet {
public:
    enum class Kind { kNamed = 0, kPositional = 1 };

    // The program's file name without folder and extension heads the usage
    // line; empty takes the running program's.
    explicit ArgumentSet(std::string programName = {});
    virtual ~ArgumentSet() = default;
    ArgumentSet(const ArgumentSet&) = delete;
    ArgumentSet& operator=(const ArgumentSet&) = delete;

    // Tokenize, ParseTokens, Finish. False on an error or when help was
    // asked; the text to show is then in GetShownText().
    bool Parse(const std::string& commandLine);
    bool Parse(const std::vector<std::string>& tokens);

    // Splits at blanks, tabs and line ends outside double quotes; quotes are
    // dropped, empty tokens are not kept, nothing escapes.
    static std::vector<std::string> Tokenize(const std::string& commandLine);
    bool ParseTokens(const std::vector<std::string>& tokens);
    bool Finish();

    std::string Usage(const std::string& message) const;
    virtual std::string VersionText() const { return {}; }
    // The line a version switch shows: the program's name and version.
    std::string VersionLine() const;

    const std::string& GetError() const { return m_error; }
    // The version switch was the one thing asked (no error, no help).
    bool IsVersionAsked() const;
    const std::string& GetShownText() const { return m_shown; }

protected:
    // Adds the version switch ("v", "version") where it stands in the list;
    // a set without one refuses "/v".
    void AddVersionSwitch();
    // The set owns the argument; returns it for the caller's use.
    template <class T>
    T* Add(std::unique_ptr<T> argument, Kind kind) {
        T* raw = argument.get();
        m_entries.push_back(Entry{std::move(argument), kind});
        return raw;
    }

private:
    struct Entry {
        std::unique_ptr<CommandLineArgument> argument;
        Kind kind;
    };
    CommandLineArgument* FindNamed(const std::string& name) const;
    CommandLineArgument* FindPositional() const;
    bool Fail(std::string text);

    std::vector<Entry> m_entries;
    SwitchArgument* m_help = nullptr;
    SwitchArgument* m_version = nullptr;
    std::string m_programName;
    std::string m_error;
    std::string m_shown;
};

// Which program parses: the headless one has no tray and no hand-over that
// /dummy would hold back.
enum class ProgramKind { kDesktop, kHeadless };

// The program's options: version, make, silent, paused, tray, dummy (the
// desktop program's two), the files and the output location.
class ProgramArgumentSet : public ArgumentSet {
public:
    // Relative file names are made absolute against baseFolder: the working
    // folder of the process that gave the command line (empty: this one's).
    explicit ProgramArgumentSet(const std::string& baseFolder, std::string programName = {},
                                ProgramKind kind = ProgramKind::kDesktop);

    CommandLineRequest MakeRequest() const;

private:
    SwitchArgument* m_make;
    SwitchArgument* m_silent;
    SwitchArgument* m_paused;
    SwitchArgument* m_tray = nullptr;
    SwitchArgument* m_dummy = nullptr;
    MultiValueArgument* m_files;
    ValueArgument* m_output;
    std::string m_baseFolder;
};

// Parses one command line; the first token is the program's path. With
// parse errors or help the request holds the values of an empty command line
// and its usageText says why.
CommandLineRequest ParseCommandLine(const std::string& commandLine,
                                    const std::string& baseFolder = {},
                                    const std::string& programName = {},
                                    ProgramKind kind = ProgramKind::kDesktop);
CommandLineRequest ParseCommandLine(const std::vector<std::string>& tokens,
                                    const std::string& baseFolder = {},
                                    const std::string& programName = {},
                                    ProgramKind kind = ProgramKind::kDesktop);

// Shows a usage or help text the way the program does (engine/ui_services.h).
void ShowCommandLineText(const std::string& text);

// The text of a request that did not parse, as a terminal shows it: help and
// version on standard output, an error (with the usage) on standard error.
void PrintCommandLineText(const CommandLineRequest& request);
// The exit code of a start whose command line did not parse: 0 for help and
// version, 2 for an error.
int CommandLineExitCode(const CommandLineRequest& request);
