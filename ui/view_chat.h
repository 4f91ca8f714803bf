#pragma once
// The chat view's window over CChatViewPresenter: the output (new text added
// in batches without moving the user's scroll or selection), the member list
// with its check boxes, the PM button and target label, the input line with
// Send, and the drag handle that sizes the member list.
#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <string>

#include "shell/chat_view_presenter.h"

class wxTextCtrl;
class wxButton;
class wxToggleButton;
class wxStaticText;
class wxDataViewListCtrl;
class wxDataViewEvent;

class CView_Chat : public wxPanel, public IChatViewSink {
public:
    CView_Chat(wxWindow* parent, IChatViewSource& source);
    ~CView_Chat() override;

    wxTextCtrl* Output() const { return m_output; }
    wxTextCtrl* Input() const { return m_input; }
    wxDataViewListCtrl* Members() const { return m_members; }
    int MemberListWidth() const { return m_memberWidth; }
    // Once a second while shown (the frame's timer), and when picked.
    void OnUpdate() { m_presenter->Refresh(); }
    // The texts of the language just loaded.
    void ReloadTexts();

    // IChatViewSink
    void CopyOutputSelection() override;
    void ClearOutput() override;
    void AppendOutput(const std::string& text) override;
    std::string GetInput() override;
    void ClearInput() override;
    void SetMemberRows(const std::vector<ChatMemberRow>& rows) override;
    void SetTargetLabel(const std::string& text) override;
    void SetPmChecked(bool checked) override;
    void ShowMessage(const std::string& text) override;

private:
    void Layout2();
    void Flush(bool forced);
    bool OutputAtEnd() const;
    void InsertAtEnd(const std::string& text);
    void OnHandleDown(wxMouseEvent&);
    void OnHandleMove(wxMouseEvent&);
    void OnHandleUp(wxMouseEvent&);
    void OnMemberToggled(wxDataViewEvent&);
    void OnMemberActivated(wxDataViewEvent&);

    wxTextCtrl* m_output = nullptr;
    wxTextCtrl* m_input = nullptr;
    wxDataViewListCtrl* m_members = nullptr;
    wxButton* m_send = nullptr;
    wxToggleButton* m_pm = nullptr;
    wxStaticText* m_target = nullptr;
    wxWindow* m_handle = nullptr;
    int m_memberWidth = 100;
    bool m_handlePressed = false;
    wxLongLong m_pressTime = 0;
    CChatOutputBuffer m_buffer;
    wxTimer m_flushTimer;
    bool m_updating = false;  // rows being set: their toggles are no user's
    std::unique_ptr<CChatViewPresenter> m_presenter;
};
