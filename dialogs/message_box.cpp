#include "dialogs/message_box.h"

#include <wx/richmsgdlg.h>
#include <wx/timer.h>

namespace {

// wx offers at most four standard buttons; the caller's results map onto them.
constexpr long kButtonIds[] = {wxID_YES, wxID_NO, wxID_CANCEL, wxID_HELP};

}  // namespace

MessageBoxAnswer RunMessageBox(wxWindow* parent, const MessageBoxRequest& request) {
    long style = request.question ? wxICON_QUESTION : wxICON_NONE;
    const size_t count = std::min<size_t>(request.buttons.size(), 4);
    if (count == 0) style |= wxOK;
    if (count >= 1) style |= wxYES;
    if (count >= 2) style |= wxNO;
    if (count >= 3) style |= wxCANCEL;
    if (count >= 4) style |= wxHELP;
    if (request.topmost) style |= wxSTAY_ON_TOP;
    wxRichMessageDialog dialog(parent, wxString::FromUTF8(request.text),
                               wxString::FromUTF8(request.caption), style);
    if (count == 1) {
        dialog.SetYesNoLabels(wxString::FromUTF8(request.buttons[0].label), wxID_NO);
    } else if (count >= 2) {
        dialog.SetYesNoLabels(wxString::FromUTF8(request.buttons[0].label),
                              wxString::FromUTF8(request.buttons[1].label));
    }
    if (count >= 3) dialog.SetYesNoCancelLabels(wxString::FromUTF8(request.buttons[0].label),
                                                wxString::FromUTF8(request.buttons[1].label),
                                                wxString::FromUTF8(request.buttons[2].label));
    if (count >= 4) dialog.SetHelpLabel(wxString::FromUTF8(request.buttons[3].label));
    if (!request.checkBoxText.empty()) {
        dialog.ShowCheckBox(wxString::FromUTF8(request.checkBoxText), request.checked);
    }

    MessageBoxAnswer answer;
    wxTimer timer;
    if (request.timeoutSeconds > 0) {
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            answer.timedOut = true;
            dialog.EndModal(wxID_ABORT);
        });
        timer.StartOnce(request.timeoutSeconds * 1000);
    }
    const int id = dialog.ShowModal();
    timer.Stop();
    answer.checked = dialog.IsCheckBoxChecked();
    if (answer.timedOut) {
        answer.result = request.timeoutResult;
        return answer;
    }
    answer.result = count ? request.buttons[0].result : 0;
    for (size_t i = 0; i < count; ++i) {
        if (kButtonIds[i] == id) answer.result = request.buttons[i].result;
    }
    if (id == wxID_OK && count == 1) answer.result = request.buttons[0].result;
    return answer;
}
