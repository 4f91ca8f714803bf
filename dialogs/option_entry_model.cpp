/*
 * Converts between a setting's number and the text an editor shows for it, in both directions.
 * EntryText writes a value out, EntryValue reads it back, and ReformatEntry chains the two to
 * bring a half-typed text into its shown form. The words are fetched from the language table at
 * each call, so a text is compared with the word of the language in use at that moment. The
 * functions keep no state between calls.
 */
#include "dialogs/option_entry_model.h"

#include <limits>

#include "core/language.h"

namespace {

const std::string& AutoWord() {
    return LanguageText(TextKey::Common_Auto);
}
const std::string& NoLimitWord() {
    return LanguageText(TextKey::Options_Connection_RateNoLimit);
}

// The text with every occurrence of unit removed.
std::string WithoutUnit(std::string_view text, std::string_view unit) {
    // The unit can sit in the middle of a text being edited: "12 KB/s3" becomes "123", where
    // reading it as it stands would stop at 12. The unit must not be empty, or the search would
    // never move on.
    std::string out;
    size_t at = 0;
    while (true) {
        const size_t next = text.find(unit, at);
        if (next == std::string_view::npos) break;
        out.append(text.substr(at, next - at));
        at = next + unit.size();
    }
    out.append(text.substr(at));
    return out;
}

// MB is left out because its 0 is shown as "0 MB", digits and not a word.
bool IsWordShown(EntryKind kind, int32_t value) {
    switch (kind) {
        case EntryKind::Auto:
        case EntryKind::Rate:
        case EntryKind::Percent:
        case EntryKind::RateEdit:
        case EntryKind::SendBuffer:
            return value == 0;
        default:
            return false;
    }
}

}  // namespace

int32_t LeadingNumber(std::string_view text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value stays far below the 64-bit limit however long the run
        // is.
        if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

std::string EntryText(EntryKind kind, int32_t value) {
    switch (kind) {
        case EntryKind::Auto:
        case EntryKind::SendBuffer:
            return value == 0 ? AutoWord() : std::to_string(value);
        case EntryKind::Rate:
            return value == 0 ? NoLimitWord() : std::to_string(value) + " KB/s";
        case EntryKind::RateEdit:
            return value == 0 ? NoLimitWord() : std::to_string(value);
        case EntryKind::MB:
            return std::to_string(value) + " MB";
        case EntryKind::Percent:
            return value == 0 ? NoLimitWord() : std::to_string(value) + " %";
        case EntryKind::Enable:
            if (value > 0) return LanguageText(TextKey::Common_Enable);
            if (value < 0) return LanguageText(TextKey::Common_Disable);
            return LanguageText(TextKey::Common_AutoDetect);
        case EntryKind::Group:
            return "";
        default:
            return std::to_string(value);
    }
}

int32_t EntryValue(EntryKind kind, std::string_view text) {
    switch (kind) {
        case EntryKind::Auto:
        case EntryKind::SendBuffer:
            return text == AutoWord() ? 0 : LeadingNumber(text);
        case EntryKind::Rate:
            return text == NoLimitWord() ? 0 : LeadingNumber(WithoutUnit(text, " KB/s"));
        case EntryKind::RateEdit:
            return text == NoLimitWord() ? 0 : LeadingNumber(text);
        case EntryKind::MB:
            return LeadingNumber(WithoutUnit(text, " MB"));
        case EntryKind::Percent: {
            if (text == NoLimitWord()) return 0;
            const int32_t n = LeadingNumber(WithoutUnit(text, " %"));
            // 99 and 2001 both read 0, which EntryText then shows as the no-limit word.
            return n >= 100 && n <= 2000 ? n : 0;
        }
        case EntryKind::Enable:
            if (text == LanguageText(TextKey::Common_Enable)) return 1;
            if (text == LanguageText(TextKey::Common_Disable)) return -1;
            return 0;
        case EntryKind::Group:
            return 0;
        default:
            return LeadingNumber(text);
    }
}

int32_t RateSettingToKBs(int32_t bytesPerSecond) {
    return bytesPerSecond / 1024;
}

int32_t RateKBsToSetting(int32_t kbs) {
    if (kbs < 0) kbs = 0;
    // 2097151 × 1024 is 2147482624, the last multiple of 1024 that fits; one more KB/s would
    // overflow.
    if (kbs > kMaxRateKBs) kbs = kMaxRateKBs;
    return kbs * 1024;
}

std::vector<std::string> SendBufferItems() {
    std::vector<std::string> items{AutoWord()};
    for (int bytes = 1024; bytes <= 8192; bytes += 1024) items.push_back(std::to_string(bytes));
    return items;
}

int SendBufferIndex(int32_t bytes) {
    // Item 0 is the Auto word, so the multiple of 1024 is itself the index: 3072 gives 3, while
    // 1500 gives -1.
    if (bytes == 0) return 0;
    if (bytes % 1024 != 0 || bytes < 1024 || bytes > 8192) return -1;
    return bytes / 1024;
}

std::vector<std::string> EnableItems() {
    return {LanguageText(TextKey::Common_AutoDetect), LanguageText(TextKey::Common_Enable),
            LanguageText(TextKey::Common_Disable)};
}

size_t CharacterCount(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so a two-byte letter counts once.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

EntryReformat ReformatEntry(EntryKind kind, std::string_view text) {
    EntryReformat out;
    switch (kind) {
        case EntryKind::Auto:
        case EntryKind::Rate:
        case EntryKind::MB:
        case EntryKind::Percent:
        case EntryKind::RateEdit:
            break;
        case EntryKind::SendBuffer:
            // The box only turns a text reading 0 into the Auto word.
            if (text == AutoWord() || LeadingNumber(text) != 0) return out;
            break;
        default:
            return out;
    }
    // Reading the text and writing it again gives the standard form: for Rate, "007" becomes "7
    // KB/s", and an empty text reads 0 and becomes the no-limit word. A text already in that form
    // comes back unchanged, so a second re-format alters nothing more.
    const int32_t value = EntryValue(kind, text);
    std::string shown = EntryText(kind, value);
    if (shown == text) return out;
    out.changed = true;
    if (IsWordShown(kind, value)) {
        out.selectFrom = 0;
        out.selectTo = CharacterCount(shown);
    } else {
        // The digits lead the text; the caret goes right after them.
        out.selectFrom = out.selectTo = std::to_string(value).size();
    }
    // Moved last, since the selection above is measured on shown.
    out.text = std::move(shown);
    return out;
}
