#pragma once
// A message box with the caller's buttons, an optional check box and an
// optional time-out that ends it with a chosen result, kept above other
// windows. The engine keeps running while it is open (the modal loop runs in
// the GUI's main loop).
#include <string>
#include <vector>

class wxWindow;

struct MessageBoxButton {
    int result = 0;
    std::string label;
};

// The box's icon, from the desktop's icon theme.
enum class MessageBoxIcon { kNone, kQuestion, kInformation, kWarning, kError };

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    std::vector<MessageBoxButton> buttons;  // the first is the default
    std::string checkBoxText;               // none when empty
    bool checked = false;
    int timeoutSeconds = 0;       // 0: none
    int timeoutMilliseconds = 0;  // finer; used instead of the seconds when set
    int timeoutResult = 0;
    bool topmost = true;
    MessageBoxIcon icon = MessageBoxIcon::kQuestion;
};

struct MessageBoxAnswer {
    int result = 0;
    bool checked = false;
    bool timedOut = false;
    bool closed = false;  // no button: Escape or the close box (result: the last button's)
};

MessageBoxAnswer RunMessageBox(wxWindow* parent, const MessageBoxRequest& request);

// A notice with its icon and one OK button ("Common::OK"). GTK's own message
// dialog shows no icon, so every box of the program is drawn by wx.
void ShowNoticeBox(wxWindow* parent, const std::string& caption, const std::string& text,
                   MessageBoxIcon icon);
