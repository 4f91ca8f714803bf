#pragma once
// The Options sheet's pages as data: the nine pages in sheet order with
// their titles, parents and tree icons, and for the seven tree pages one row
// table each (kind, text, icon, setting, spin range, advanced-only) from
// which both the page model and the property grid are built. The tree page
// model holds the rows' values from the moment the sheet opens and applies
// them on OK. No GUI header.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/option_entry_model.h"

class IOptionsEffects;

enum class OptionsPage {
    Connection,
    Proxy,
    Task,
    Appearance,
    Chat,
    Advanced,
    AdvancedConnection,
    AdvancedIP,
    AdvancedDiskCache,
};
constexpr int kOptionsPageCount = 9;

struct OptionsPageInfo {
    OptionsPage page;
    TextKey title;
    int parent;  // index of the parent page in the sheet, -1 for a top page
    int icon;    // image of the 20-pixel list shown in the page tree
};
// The sheet's pages, in the order they are added.
std::span<const OptionsPageInfo> OptionsPages();
// True for the seven pages that are option trees.
bool IsTreePage(OptionsPage page);

struct OptionRow {
    EntryKind kind;
    TextKey text;
    int icon;         // group rows and number rows; -1: the kit's default
    Setting setting;  // Setting::StringSentry for a group
    bool kbs;         // a rate in B/s shown in KB/s
    bool advancedOnly;
    int spinMin;  // spinMin == spinMax: no spin
    int spinMax;
};
// A tree page's rows, in tree order (empty for the classic pages).
std::span<const OptionRow> OptionRows(OptionsPage page);

// One tree page's values, loaded from the effective settings when the sheet
// opens. Checks are held as 0 or 1, every other row as its editor text.
class COptionsTreePageModel {
public:
    COptionsTreePageModel(OptionsPage page, IOptionsEffects& effects);
    ~COptionsTreePageModel();

    OptionsPage Page() const { return m_page; }
    std::span<const OptionRow> Rows() const { return OptionRows(m_page); }
    // The rows built: every row, or without the advanced-only ones while
    // AdvancedInterface is 0 (those keep their loaded values).
    std::vector<int> ShownRows() const;
    // False for a row that cannot act here (EnableICF has no Linux form); it
    // is shown disabled and its value kept.
    bool RowEnabled(int row) const;

    int RowOf(Setting setting) const;  // -1 when the page has none
    bool IsChecked(Setting setting) const;
    void SetChecked(Setting setting, bool checked);
    const std::string& Text(Setting setting) const;
    // Sets a row's text as typed, then re-formats it as its editor would.
    void SetText(Setting setting, const std::string& text);
    // The row's value as its editor reads it.
    int32_t Value(Setting setting) const;

    // Writes the page's settings and applies what it must at once.
    void Ok();

private:
    void OkTask();
    void OkAdvanced();
    void OkAdvancedConnection();
    void OkAdvancedIP();
    void OkDiskCache();
    void StoreChecks(std::initializer_list<Setting> settings);
    void StoreValues(std::initializer_list<Setting> settings);
    void StoreTexts(std::initializer_list<Setting> settings);

    OptionsPage m_page;
    IOptionsEffects& m_effects;
    bool m_advanced;
    std::vector<int> m_checked;        // per row
    std::vector<std::string> m_texts;  // per row
};
