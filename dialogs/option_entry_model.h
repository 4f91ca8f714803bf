#pragma once
// The option editors' texts and values: one table of conversions for every
// kind of entry on the Options pages (the tree rows, the rate edits of the
// classic pages, the combos), so the grid, the pages and the task sheet show
// and read a value the same way. No GUI header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class EntryKind {
    Group,       // a heading row, no value
    Check,       // 0 or 1
    Text,        // free text
    Path,        // a folder, with a browse button
    MultiLine,   // free text over several lines
    Number,      // a plain count
    Auto,        // 0 shows "Common::Auto"
    Rate,        // KB/s; 0 shows the no-limit word, else "n KB/s"
    MB,          // "n MB", also for 0
    Percent,     // 0 shows the no-limit word; only 100 to 2000 kept
    Enable,      // "Common::Enable" 1, "Common::Disable" -1, "Common::AutoDetect" 0
    SendBuffer,  // "Common::Auto" 0 or a byte count of the list
    RateEdit,    // the classic pages' rate edit: KB/s, no unit
};

// The leading decimal number of a text; 0 when the text does not start with
// a digit. Every value read from an editor is a count, size or rate, so a
// sign is never read ("-5" gives 0) and a run of digits too long for 32 bits
// gives the largest value.
int32_t LeadingNumber(std::string_view text);

// The text an editor of the kind shows for a value.
std::string EntryText(EntryKind kind, int32_t value);
// The value an editor of the kind reads from its text. Check, Text, Path and
// MultiLine read as a plain number.
int32_t EntryValue(EntryKind kind, std::string_view text);

// The one rate helper of the Options and task sheets: a rate setting in
// bytes per second is shown in KB/s (÷ 1024) and KB/s are stored × 1024,
// clamped first so the product fits the 32-bit setting.
constexpr int32_t kMaxRateKBs = 2097151;
int32_t RateSettingToKBs(int32_t bytesPerSecond);
int32_t RateKBsToSetting(int32_t kbs);

// The send-buffer box's items, in order: "Common::Auto", "1024" ... "8192".
std::vector<std::string> SendBufferItems();
// The item that shows a byte count; -1 when the list has none.
int SendBufferIndex(int32_t bytes);
// The three items of the enable combo, in order.
std::vector<std::string> EnableItems();

// An editor re-formats its text on every change: what it shows afterwards
// and where the caret or selection goes, so typing stays natural. Positions
// count characters, not bytes.
struct EntryReformat {
    bool changed = false;  // false: the text stays as typed
    std::string text;
    size_t selectFrom = 0;  // equal to selectTo: a caret
    size_t selectTo = 0;
};
// The kinds that re-format: Auto, Rate, MB, Percent, RateEdit (on every
// edit) and SendBuffer (a text reading 0 becomes the Auto word). Others never
// change. The caret ends after the digits; an Auto or no-limit word is left
// selected so the next key replaces it.
EntryReformat ReformatEntry(EntryKind kind, std::string_view text);

// Characters (UTF-8 code points) in a text.
size_t CharacterCount(std::string_view text);
