/*
 * Owns the page models behind the sheet and turns OK into a check-then-write pass. ShowPage marks
 * pages as visited, and those marks decide which pages Ok validates and stores. Validation covers
 * Connection and Proxy; the first refusal returns before any page has written. Ok relies on the
 * global settings object being present.
 */
#include "dialogs/options_sheet_model.h"

#include "core/settings.h"
#include "shell/options_effects.h"

COptionsSheetModel::COptionsSheetModel(IOptionsEffects& effects) : m_effects(effects) {
    // Sized for all nine pages so that the enum value is the index; the Connection and Proxy slots
    // stay null.
    m_trees.resize(kOptionsPageCount);
    for (const OptionsPageInfo& info : OptionsPages()) {
        if (IsTreePage(info.page)) {
            m_trees[static_cast<int>(info.page)] =
                std::make_unique<COptionsTreePageModel>(info.page, effects);
        }
    }
}

COptionsSheetModel::~COptionsSheetModel() = default;

void COptionsSheetModel::ShowPage(OptionsPage page) {
    m_shown[static_cast<int>(page)] = true;
}

bool COptionsSheetModel::WasShown(OptionsPage page) const {
    return m_shown[static_cast<int>(page)];
}

// Valid for tree pages only: the other two slots hold null and must not be dereferenced.
COptionsTreePageModel& COptionsSheetModel::Tree(OptionsPage page) {
    return *m_trees[static_cast<int>(page)];
}

COptionsSheetModel::OkResult COptionsSheetModel::Ok() {
    OkResult result;
    // Every shown page is checked before any writes, so a refused port leaves
    // the file and the engine as they were.
    const struct {
        OptionsPage page;
        std::string message;
    } checks[] = {
        {OptionsPage::Connection, WasShown(OptionsPage::Connection) ? m_connection.Validate() : ""},
        {OptionsPage::Proxy, WasShown(OptionsPage::Proxy) ? m_proxy.Validate() : ""},
    };
    for (const auto& c : checks) {
        if (!c.message.empty()) {
            result.closed = false;
            result.page = c.page;
            result.message = c.message;
            return result;
        }
    }
    for (const OptionsPageInfo& info : OptionsPages()) {
        if (!WasShown(info.page)) continue;
        switch (info.page) {
            case OptionsPage::Connection:
                m_connection.Ok(m_effects);
                break;
            case OptionsPage::Proxy:
                m_proxy.Ok();
                break;
            default:
                Tree(info.page).Ok();
                break;
        }
    }
    // Clamping has to come before the save, or out-of-range values would reach the file.
    ClampSettings();
    g_settings->SaveToFile(SettingString<Setting::VarnowenSettingsFile>());
    return result;
}
