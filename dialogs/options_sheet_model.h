#pragma once
// The Options sheet without its window: the nine page models, loaded from
// the effective settings when the sheet opens, which of them the user has
// shown, and OK: every shown page's OK in page order, then the settings
// clamped and written to VarnowenSettingsFile. Cancel writes nothing; a page
// never shown writes nothing. No GUI header.
#include <memory>
#include <string>
#include <vector>

#include "dialogs/connection_page_model.h"
#include "dialogs/option_pages_model.h"

class IOptionsEffects;

class COptionsSheetModel {
public:
    explicit COptionsSheetModel(IOptionsEffects& effects);
    ~COptionsSheetModel();

    // The page became the sheet's current page. The window reports every page
    // it shows, the first one included when the sheet opens.
    void ShowPage(OptionsPage page);
    bool WasShown(OptionsPage page) const;

    CConnectionPageModel& Connection() { return m_connection; }
    CProxyPageModel& Proxy() { return m_proxy; }
    COptionsTreePageModel& Tree(OptionsPage page);

    struct OkResult {
        bool closed = true;                          // false: the sheet stays open, nothing written
        OptionsPage page = OptionsPage::Connection;  // the page to show then
        std::string message;                         // and the warning
    };
    OkResult Ok();

private:
    IOptionsEffects& m_effects;
    CConnectionPageModel m_connection;
    CProxyPageModel m_proxy;
    std::vector<std::unique_ptr<COptionsTreePageModel>> m_trees;  // by page index
    bool m_shown[kOptionsPageCount] = {};
};
