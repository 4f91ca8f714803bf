#pragma once
// The About dialog: the version line and two links opened in the browser.
#include <wx/dialog.h>

class CDialogAbout : public wxDialog {
public:
    explicit CDialogAbout(wxWindow* parent);
};

