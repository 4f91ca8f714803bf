#pragma once
// The usage tips: "ad_mail.rtf" from the program folder, shown read-only.
#include <wx/dialog.h>

#include <string>

class CDialogTips : public wxDialog {
public:
    // The text shown; tests give their own, the program reads the file.
    CDialogTips(wxWindow* parent, const std::string& content);
    bool IsHtml() const { return m_html; }

private:
    bool m_html;
};

// The tips file's content as UTF-8; empty when it is missing or unreadable.
std::string ReadTipsFile();
// Pages that start with "<html" (any case, after blanks) are shown as HTML.
bool LooksLikeHtml(const std::string& content);
