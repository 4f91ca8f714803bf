/*
 * Turns an address a page navigates to into a command and runs it on the target. RunPageCommand
 * asks the gate first, then parses, then checks the argument, so a refused page costs no parsing
 * and a malformed command ends as None. The gate's answer rests on the current page and on the
 * navigation under way, which the browser view must report as they change.
 */
#include "shell/page_commands.h"

#include "shell/web_addresses.h"

namespace {

constexpr std::string_view kScheme = "app:";

// "('text')" after the command's name; false for any other form.
bool TakeArgument(std::string_view rest, std::string& argument) {
    // More than 4 characters means an empty argument is refused, and the opening and closing pairs
    // cannot share a quote.
    if (rest.size() <= 4 || rest.substr(0, 2) != "('" || rest.substr(rest.size() - 2) != "')")
        return false;
    // For ('abc') the size is 7, so 3 characters are taken from offset 2.
    argument = PercentDecode(rest.substr(2, rest.size() - 4));
    return true;
}

}  // namespace

bool IsPageCommandAddress(std::string_view address) {
    // The program's own pages share the scheme; they are pages, not commands.
    return address.substr(0, kScheme.size()) == kScheme && !IsOwnPageAddress(address);
}

PageCommand ParsePageCommand(std::string_view address) {
    PageCommand command;
    if (!IsPageCommandAddress(address)) return command;
    const std::string_view text = address.substr(kScheme.size());
    constexpr std::string_view kNavigate = "Navigate", kAddTask = "AddTask";
    if (text.substr(0, kNavigate.size()) == kNavigate) {
        // The argument form must follow the name at once: NavigateTo('x') leaves To('x') here and
        // is refused.
        if (TakeArgument(text.substr(kNavigate.size()), command.argument))
            command.kind = PageCommandKind::Navigate;
    } else if (text.substr(0, kAddTask.size()) == kAddTask) {
        if (TakeArgument(text.substr(kAddTask.size()), command.argument))
            command.kind = PageCommandKind::AddTask;
    }
    if (command.kind == PageCommandKind::None) command.argument.clear();
    return command;
}

bool IsInfoHashText(std::string_view text) {
    if (text.size() != 40) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool CPageCommandGate::AllowsCommands() const {
    if (!IsPortalAddress(m_page)) return false;
    // A portal page on its way to another portal page may still give commands; m_target counts
    // only during a navigation.
    return !m_underWay || IsPortalAddress(m_target);
}

bool RunPageCommand(std::string_view address, const CPageCommandGate& gate,
                    IPageCommandTarget& target, bool navigateOnly) {
    if (!gate.AllowsCommands()) return false;
    const PageCommand command = ParsePageCommand(address);
    switch (command.kind) {
        case PageCommandKind::Navigate:
            target.OpenAddress(command.argument);
            return true;
        case PageCommandKind::AddTask:
            // The argument is already percent-decoded, so the 40 digits are counted on the text
            // that the target receives.
            if (navigateOnly || !IsInfoHashText(command.argument)) return false;
            return target.DownloadInfoHash(command.argument);
        case PageCommandKind::None:
            break;
    }
    return false;
}
