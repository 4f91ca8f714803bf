#pragma once
// Opening an address in the user's web browser, or a file or folder in its
// usual program, through xdg-open. Only http and https addresses are opened:
// anything else that reaches here (a "file:" or "javascript:" link from a
// page, a text that looks like an option) could make the opener run or show
// something the user never asked for. The address or path is one argument of
// its own; no shell ever sees it. User-interface thread only.
#include <string>

namespace platform {
class CEventLoop;
}

// Result codes, as the callers show them: above 32 is success.
inline constexpr int kOpenSucceeded = 42;
inline constexpr int kOpenOutOfResources = 0;
inline constexpr int kOpenFileNotFound = 2;  // no opener installed
inline constexpr int kOpenAccessDenied = 5;
inline constexpr int kOpenNotEnoughMemory = 8;
inline constexpr int kOpenNoAssociation = 31;  // an address or path we do not open

// True for an address OpenUrl hands on: "http://" or "https://" (any case)
// and a host part, no control characters or blanks.
bool IsOpenableUrl(const std::string& address);

// The address in the browser. The loop (default: the main loop) reaps the
// opener when it ends; an opener that then reports a failure is told in a
// message box naming the address (a failure to start it is the result).
int OpenUrl(const std::string& address, platform::CEventLoop* loop = nullptr);
// OpenUrl for callers that show no failure of their own: an opener that
// could not start is told in the same box.
int OpenUrlOrTell(const std::string& address);
// An absolute path in its usual program (a folder in the file manager).
int OpenPath(const std::string& path, platform::CEventLoop* loop = nullptr);

// The message of an address that could not be opened: it and the reason.
std::string OpenUrlFailureText(const std::string& address, const std::string& reason);
// The reason shown for a failed open ("Unable to open hyperlink:\n\n" + it).
std::string OpenFailureReason(int result);
