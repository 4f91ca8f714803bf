#pragma once
// The About dialog: the version line and two links opened in the browser.
#include <wx/dialog.h>

class CDialogAbout : public wxDialog {
public:
    explicit CDialogAbout(wxWindow* parent);
};

// The built-in addresses behind its links.
extern const char* const kHalvernHomePageAddress;
extern const char* const kCoreEngineAddress;
