#include "dialogs/message_box.h"

#include <wx/richmsgdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <vector>

#include "core/language.h"

namespace {

long IconStyle(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::kQuestion:
            return wxICON_QUESTION;
        case MessageBoxIcon::kInformation:
            return wxICON_INFORMATION;
        case MessageBoxIcon::kWarning:
            return wxICON_WARNING;
        case MessageBoxIcon::kError:
            return wxICON_ERROR;
        case MessageBoxIcon::kNone:
            break;
    }
    return wxICON_NONE;
}

}  // namespace

void ShowNoticeBox(wxWindow* parent, const std::string& caption, const std::string& text,
                   MessageBoxIcon icon) {
    MessageBoxRequest request;
    request.caption = caption;
    request.text = text;
    request.buttons = {{wxID_OK, LanguageText(TextKey::Common_OK)}};
    request.icon = icon;
    request.topmost = false;
    RunMessageBox(parent, request);
}

MessageBoxAnswer RunMessageBox(wxWindow* parent, const MessageBoxRequest& request) {
    long style = IconStyle(request.icon);
    const size_t count = std::min<size_t>(request.buttons.size(), 4);
    // One button is wx's OK; two or more its Yes and No, then Cancel and Help.
    std::vector<long> ids;
    if (count <= 1) {
        style |= wxOK;
        ids = {wxID_OK};
    } else {
        style |= wxYES_NO;
        ids = {wxID_YES, wxID_NO};
        if (count >= 3) {
            style |= wxCANCEL;
            ids.push_back(wxID_CANCEL);
        }
        if (count >= 4) {
            style |= wxHELP;
            ids.push_back(wxID_HELP);
        }
    }
    if (request.topmost) style |= wxSTAY_ON_TOP;
    wxRichMessageDialog dialog(parent, wxString::FromUTF8(request.text),
                               wxString::FromUTF8(request.caption), style);
    auto label = [&](size_t i) { return wxString::FromUTF8(request.buttons[i].label); };
    if (count == 1) dialog.SetOKLabel(label(0));
    if (count == 2) dialog.SetYesNoLabels(label(0), label(1));
    if (count >= 3) dialog.SetYesNoCancelLabels(label(0), label(1), label(2));
    if (count >= 4) dialog.SetHelpLabel(label(3));
    if (!request.checkBoxText.empty()) {
        dialog.ShowCheckBox(wxString::FromUTF8(request.checkBoxText), request.checked);
    }

    MessageBoxAnswer answer;
    wxTimer timer;
    const int timeoutMs = request.timeoutMilliseconds > 0 ? request.timeoutMilliseconds
                                                          : request.timeoutSeconds * 1000;
    if (timeoutMs > 0) {
        // A button that has ended the box wins: the box is still modal until
        // its loop returns, and the time can run out in between.
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (dialog.IsModal() && dialog.GetReturnCode() == 0) dialog.EndModal(wxID_ABORT);
        });
        timer.StartOnce(timeoutMs);
    }
    // In front of the program's other windows once it is shown.
    // The generic box makes its window when it is shown and with the plain
    // dialog style, so "above the others" is set on that window then.
    const bool topmost = request.topmost;
    dialog.CallAfter([&dialog, topmost] {
        if (topmost) dialog.SetWindowStyleFlag(dialog.GetWindowStyleFlag() | wxSTAY_ON_TOP);
        dialog.Raise();
    });
    // Escape and the close box mean the last button (the one that changes
    // nothing); a box without Cancel would otherwise ignore them.
    if (count >= 2) dialog.SetEscapeId(ids[std::min(count, ids.size()) - 1]);
    const int id = dialog.ShowModal();
    timer.Stop();
    answer.checked = dialog.IsCheckBoxChecked();
    answer.timedOut = id == wxID_ABORT;
    if (answer.timedOut) {
        answer.result = request.timeoutResult;
        return answer;
    }
    // Escape or the close box: the last button (the one that changes nothing).
    answer.result = count ? request.buttons[count - 1].result : 0;
    answer.closed = true;
    for (size_t i = 0; i < count && i < ids.size(); ++i) {
        if (ids[i] == id) {
            answer.result = request.buttons[i].result;
            answer.closed = false;
        }
    }
    return answer;
}
