#pragma once
// The Options sheet's page windows over their models: the two classic pages
// (Connection, Proxy) and the tree page, a property grid built from the
// page's row table.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <map>

#include "dialogs/connection_page_model.h"
#include "dialogs/option_pages_model.h"

class CRateEdit;

// A page of the sheet: it hands what the user typed to its model before the
// sheet leaves it or runs OK.
class COptionsPageWindow : public wxPanel {
public:
    explicit COptionsPageWindow(wxWindow* parent) : wxPanel(parent) {}
    virtual void CommitEdits() = 0;
    // The page became visible at its final size.
    virtual void Shown() {}
};

class CConnectionPageWindow : public COptionsPageWindow {
public:
    CConnectionPageWindow(wxWindow* parent, CConnectionPageModel& model);
    void CommitEdits() override;

    CRateEdit* DownloadRate() const { return m_download; }
    CRateEdit* UploadRate() const { return m_upload; }

private:
    CConnectionPageModel& m_model;
    CRateEdit* m_download;
    CRateEdit* m_upload;
    CRateEdit* m_keepDownload;
    wxTextCtrl* m_taskLimit;
    wxSpinButton* m_taskLimitSpin;
    wxRadioButton* m_listen;
    wxRadioButton* m_noListen;
    wxTextCtrl* m_port;
};

class CProxyPageWindow : public COptionsPageWindow {
public:
    CProxyPageWindow(wxWindow* parent, CProxyPageModel& model);
    ~CProxyPageWindow() override;  // the password edit is emptied
    void CommitEdits() override;

private:
    void ShowModel();
    CProxyPageModel& m_model;
    wxChoice* m_type;
    wxTextCtrl* m_server;
    wxTextCtrl* m_port;
    wxCheckBox* m_httpOnly;
    wxCheckBox* m_auth;
    wxTextCtrl* m_username;
    wxTextCtrl* m_password;
};

class CTreeOptionsPageWindow : public COptionsPageWindow {
public:
    CTreeOptionsPageWindow(wxWindow* parent, COptionsTreePageModel& model);
    // Ends an open in-place edit, its text going back into the row.
    void CommitEdits() override;
    // The value column starts after the longest label with its icon.
    void Shown() override;
    // The label column's width that shows every label whole.
    int LabelColumnWidth() const;
    wxPropertyGrid* Grid() const { return m_grid; }

private:
    void OnChanged(wxPropertyGridEvent& event);
    COptionsTreePageModel& m_model;
    wxPropertyGrid* m_grid;
};
