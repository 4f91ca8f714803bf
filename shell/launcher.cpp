/*
 * Checks an address or path, starts xdg-open with it and turns the outcome into the numeric codes
 * callers show. A failure travels by one of two routes: an error at the start becomes the return
 * value at once, while a bad end of the opener arrives later in the callback given to
 * SpawnProgram. OpenUrl and OpenPath differ in their check and in whether that late failure raises
 * a box; OpenUrlOrTell adds a box for the first route.
 */
#include "shell/launcher.h"

#include <cerrno>
#include <vector>

#include "core/engine_log.h"
#include "engine/ui_services.h"
#include "platform/event_loop.h"
#include "shell/child_process.h"

namespace {

// Read as unsigned, so bytes from 0x80 up (UTF-8 text) pass; as signed char they would be negative
// and count as blanks.
bool HasControlOrBlank(const std::string& text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Only the text is folded, so the prefix must be given in lower case. A text shorter than the
// prefix does not match.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Each error maps to a code of at most 32, which is what lets callers tell failure from success by
// that one limit.
int ResultOfSpawnError(int error) {
    switch (error) {
        case 0:
            return kOpenSucceeded;
        case ENOENT:
        case ENOTDIR:
            return kOpenFileNotFound;
        case EACCES:
        case EPERM:
            return kOpenAccessDenied;
        case ENOMEM:
            return kOpenNotEnoughMemory;
        default:
            return kOpenOutOfResources;
    }
}

// The callback keeps its own copy of the argument because it runs after this function has
// returned.
int RunOpener(const std::string& argument, platform::CEventLoop* loop, bool address) {
    if (!loop) loop = platform::MainLoop();
    const int error = SpawnProgram({"xdg-open", argument}, loop, [argument, address](int status) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        AppendEngineLog("xdg-open could not open " + argument);
        // The caller has long returned: without a box the user who clicked
        // sees nothing (no browser, or none that took the address).
        if (address) {
            // An opener ended by a signal has no exit status, so it is shown as 128 plus the
            // signal, as shells do: signal 15 gives 143.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ShowMessageBox(OpenUrlFailureText(argument, "No web browser took the address "
                                                        "(xdg-open ended with status " +
                                                            std::to_string(code) + ")."),
                           IUiServices::MessageKind::kError);
        }
    });
    return ResultOfSpawnError(error);
}

}  // namespace

bool IsOpenableUrl(const std::string& address) {
    size_t rest = 0;
    if (StartsWithNoCase(address, "http://")) {
        rest = 7;
    } else if (StartsWithNoCase(address, "https://")) {
        rest = 8;
    } else {
        return false;
    }
    return address.size() > rest && address[rest] != '/' && !HasControlOrBlank(address);
}

int OpenUrl(const std::string& address, platform::CEventLoop* loop) {
    if (!IsOpenableUrl(address)) return kOpenNoAssociation;
    return RunOpener(address, loop, true);
}

int OpenUrlOrTell(const std::string& address) {
    const int result = OpenUrl(address);
    // An address that IsOpenableUrl turned down also lands here, as code 31.
    if (result <= 32)
        ShowMessageBox(OpenUrlFailureText(address, OpenFailureReason(result)),
                       IUiServices::MessageKind::kError);
    return result;
}

int OpenPath(const std::string& path, platform::CEventLoop* loop) {
    // Absolute, so it can never read as an option or an address.
    if (path.empty() || path[0] != '/') return kOpenNoAssociation;
    // Unlike in an address, a blank is allowed here: file names may hold one, and the path stays
    // one argument.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return kOpenNoAssociation;
    }
    return RunOpener(path, loop, false);
}

std::string OpenUrlFailureText(const std::string& address, const std::string& reason) {
    return "Unable to open hyperlink:\n\n" + address + "\n\n" + reason;
}

// For failure codes only: 42, the success code, would read as "Unknown Error (42) occurred."
std::string OpenFailureReason(int result) {
    switch (result) {
        case 0:
            return "The operating system is out\nof memory or resources.";
        case 2:
            return "The specified file was not found.";
        case 3:
            return "The specified path was not found.";
        case 5:
            return "The operating system denied\naccess to the specified file.";
        case 8:
            return "There was not enough memory to complete the operation.";
        case 11:
            return "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
        case 26:
            return "A sharing violation occurred. ";
        case 27:
            return "The filename association is\nincomplete or invalid.";
        case 28:
            return "The DDE transaction could not\nbe completed because the request timed out.";
        case 29:
            return "The DDE transaction failed.";
        case 30:
            return "The DDE transaction could not\nbe completed because other DDE "
                   "transactions\nwere being processed.";
        case 31:
            return "There is no application associated\nwith the given filename extension.";
        case 32:
            return "The specified dynamic-link library was not found.";
        default:
            return "Unknown Error (" + std::to_string(result) + ") occurred.";
    }
}
