/*
 * Builds the tree-book dialog over the sheet model and passes user actions on to it. The
 * constructor creates one window per page, and from then on the page's enum value, its position in
 * the book and its slot in m_pages are used as the same number. Leaving a page commits its open
 * edits, arriving at one marks it shown in the model, and OK commits every page before asking the
 * model to write. A refusal keeps the dialog open on the page that was refused.
 */
#include "dialogs/property_page_sheet.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/message_box.h"
#include "dialogs/option_controls.h"
#include "dialogs/option_pages.h"

namespace {

// The page tree's images, one per page in page order.
wxImageList* PageImages() {
    // The caller hands this to AssignImageList, which makes the book its owner, so nothing here
    // deletes it.
    auto* images = new wxImageList(20, 20, true, kOptionsPageCount);
    for (const OptionsPageInfo& info : OptionsPages()) images->Add(OptionImage(info.icon));
    return images;
}

}  // namespace

CPropertyPageSheet::CPropertyPageSheet(wxWindow* parent, COptionsSheetModel& model)
    : m_model(model), m_pages(kOptionsPageCount, nullptr) {
    // The style must be set before Create, which builds the book control of the chosen kind.
    SetSheetStyle(wxPROPSHEET_TREEBOOK);
    Create(parent, wxID_ANY, ToWx(LanguageText(TextKey::Options_Title)), wxDefaultPosition,
           wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    CreateButtons(wxOK | wxCANCEL);
    if (auto* ok = wxDynamicCast(FindWindow(wxID_OK), wxButton))
        ok->SetLabel(ToWx(LanguageText(TextKey::Common_OK)));
    if (auto* cancel = wxDynamicCast(FindWindow(wxID_CANCEL), wxButton))
        cancel->SetLabel(ToWx(LanguageText(TextKey::Common_Cancel)));

    wxTreebook* book = Book();
    book->AssignImageList(PageImages());
    int index = 0;
    for (const OptionsPageInfo& info : OptionsPages()) {
        COptionsPageWindow* page;
        switch (info.page) {
            case OptionsPage::Connection:
                page = new CConnectionPageWindow(book, model.Connection());
                break;
            case OptionsPage::Proxy:
                page = new CProxyPageWindow(book, model.Proxy());
                break;
            default:
                page = new CTreeOptionsPageWindow(book, model.Tree(info.page));
                break;
        }
        m_pages[static_cast<size_t>(info.page)] = page;
        const wxString title = ToWx(LanguageText(info.title));
        // Sub-pages go under their parent by the page table, never by their
        // (translated) titles.
        if (info.parent < 0)
            book->AddPage(page, title, index == 0, index);
        else
            book->AddSubPage(page, title, false, index);
        ++index;
    }
    for (size_t i = 0; i < book->GetPageCount(); ++i) book->ExpandNode(i);

    // Bound only after the pages are added, so selecting the first page during construction does
    // not reach these handlers; that is why the first page is reported by hand below.
    book->Bind(wxEVT_TREEBOOK_PAGE_CHANGING, &CPropertyPageSheet::OnPageChanging, this);
    book->Bind(wxEVT_TREEBOOK_PAGE_CHANGED, &CPropertyPageSheet::OnPageChanged, this);
    Bind(wxEVT_BUTTON, &CPropertyPageSheet::OnOk, this, wxID_OK);
    model.ShowPage(OptionsPages()[0].page);

    LayoutDialog();
    SetSize(FromDIP(wxSize(760, 520)));
    Centre();
}

wxTreebook* CPropertyPageSheet::Book() const {
    return wxDynamicCast(GetBookCtrl(), wxTreebook);
}

// SetSelection raises the changing and changed events, so a jump from code also commits edits and
// marks the page shown.
void CPropertyPageSheet::SelectPage(OptionsPage page) {
    Book()->SetSelection(static_cast<size_t>(page));
}

COptionsPageWindow* CPropertyPageSheet::CurrentPage() const {
    // Gives -1 when nothing is selected, which becomes a null page.
    const int sel = Book()->GetSelection();
    return sel >= 0 && sel < kOptionsPageCount ? m_pages[static_cast<size_t>(sel)] : nullptr;
}

void CPropertyPageSheet::OnPageChanging(wxBookCtrlEvent& event) {
    // The old page is still selected at this point, so CurrentPage is the one being left.
    if (COptionsPageWindow* page = CurrentPage()) page->CommitEdits();
    event.Skip();
}

void CPropertyPageSheet::OnPageChanged(wxBookCtrlEvent& event) {
    const int sel = event.GetSelection();
    if (sel >= 0 && sel < kOptionsPageCount) {
        m_model.ShowPage(OptionsPages()[sel].page);
        m_pages[static_cast<size_t>(sel)]->Shown();
    }
    event.Skip();
}

void CPropertyPageSheet::OnOk(wxCommandEvent&) {
    // The settings store went with the engine: there is nothing to write to.
    if (!g_settings) {
        EndModal(wxID_CANCEL);
        return;
    }
    // Includes pages never shown; the model skips those when it writes.
    for (COptionsPageWindow* page : m_pages) page->CommitEdits();
    const COptionsSheetModel::OkResult result = m_model.Ok();
    if (!result.closed) {
        SelectPage(result.page);
        ShowSheetWarning(this, result.message);
        return;
    }
    EndModal(wxID_OK);
}

void ShowSheetWarning(wxWindow* parent, const std::string& message) {
    MessageBoxRequest request;
    request.caption = LanguageText(TextKey::Options_Title);
    request.text = message;
    request.buttons = {{wxID_OK, LanguageText(TextKey::Common_OK)}};
    request.icon = MessageBoxIcon::kWarning;
    RunMessageBox(parent, request);
}
