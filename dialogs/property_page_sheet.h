#pragma once
// The Options sheet: pages chosen from a tree on the left, OK and Cancel
// only. The sheet model decides what OK writes; the sheet hands it every
// page it shows and every open edit first.
#include <wx/propdlg.h>
#include <wx/treebook.h>

#include <vector>

#include "dialogs/options_sheet_model.h"

class COptionsPageWindow;

class CPropertyPageSheet : public wxPropertySheetDialog {
public:
    CPropertyPageSheet(wxWindow* parent, COptionsSheetModel& model);

    wxTreebook* Book() const;
    COptionsPageWindow* Page(OptionsPage page) const { return m_pages[static_cast<size_t>(page)]; }
    void SelectPage(OptionsPage page);

private:
    void OnPageChanging(wxBookCtrlEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void OnOk(wxCommandEvent& event);
    COptionsPageWindow* CurrentPage() const;

    COptionsSheetModel& m_model;
    std::vector<COptionsPageWindow*> m_pages;  // by page index
};

// An OK-only warning over a sheet.
void ShowSheetWarning(wxWindow* parent, const std::string& message);
