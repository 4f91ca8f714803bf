/*
 * Checks how stored option values turn into the texts their editors show and back again, how rates
 * convert between KB/s and bytes, and how a text is rewritten while it is being typed. The larger
 * sets of cases sit in tables walked by a loop, and the failure message carries the input so the
 * failing row can be found. The tests share no state.
 */
#include "dialogs/option_entry_model.h"

#include <gtest/gtest.h>

namespace {

using K = EntryKind;

// Reading takes the leading digits and drops the rest, so "7No Limit" gives 7, while a text that
// starts with anything else gives 0. Percent accepts 100 and 2000 but reads 99 and 3000 as 0. Too
// many digits end at the int32 maximum instead of wrapping.
TEST(OptionEntryModelTest, TextsReadAsValues) {
    const struct {
        K kind;
        const char* text;
        int32_t value;
    } cases[] = {
        {K::RateEdit, "0", 0},
        {K::RateEdit, "12", 12},
        {K::RateEdit, "7No Limit", 7},
        {K::RateEdit, "No Limit", 0},
        {K::Rate, "12 KB/s", 12},
        {K::Rate, "No Limit", 0},
        {K::Rate, "7No Limit", 7},
        {K::Percent, "150 %", 150},
        {K::Percent, "50 %", 0},
        {K::Percent, "3000 %", 0},
        {K::Percent, "2000 %", 2000},
        {K::Percent, "100", 100},
        {K::Percent, "99 %", 0},
        {K::Number, "-5", 0},
        {K::Number, "abc", 0},
        {K::Number, "300", 300},
        {K::Rate, "-5 KB/s", 0},
        {K::Auto, "Auto", 0},
        {K::Auto, "25", 25},
        {K::Auto, "x25", 0},
        {K::MB, "6 MB", 6},
        {K::MB, "abc MB", 0},
        {K::Enable, "Enable", 1},
        {K::Enable, "Disable", -1},
        {K::Enable, "Auto Detect", 0},
        {K::Enable, "enable", 0},
        {K::SendBuffer, "Auto", 0},
        {K::SendBuffer, "4096", 4096},
        {K::Number, "99999999999", 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntryValue(c.kind, c.text), c.value) << static_cast<int>(c.kind) << " " << c.text;
    }
}

// Not an exact inverse of reading: an Enable value of 5 shows as "Enable", which reads back as 1.
TEST(OptionEntryModelTest, ValuesShowAsTexts) {
    const struct {
        K kind;
        int32_t value;
        const char* text;
    } cases[] = {
        {K::RateEdit, 0, "No Limit"}, {K::RateEdit, 12, "12"},       {K::Rate, 0, "No Limit"},
        {K::Rate, 12, "12 KB/s"},     {K::Percent, 0, "No Limit"},   {K::Percent, 150, "150 %"},
        {K::MB, 0, "0 MB"},           {K::MB, 50, "50 MB"},          {K::Auto, 0, "Auto"},
        {K::Auto, 40, "40"},          {K::Enable, 1, "Enable"},      {K::Enable, 5, "Enable"},
        {K::Enable, -1, "Disable"},   {K::Enable, 0, "Auto Detect"}, {K::SendBuffer, 0, "Auto"},
        {K::Number, 300, "300"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntryText(c.kind, c.value), c.text) << static_cast<int>(c.kind) << " " << c.value;
    }
}

// Settings hold bytes, at 1024 to the KB, and reading rounds down: 1500 gives 1. The upper limit
// is 2097151 * 1024 = 2147482624, the largest whole KB count that fits an int32, so 3000000 must
// be clamped before it is multiplied.
TEST(OptionEntryModelTest, RateHelperShowsKBsAndStoresBytesWithoutOverflow) {
    EXPECT_EQ(RateSettingToKBs(12288), 12);
    EXPECT_EQ(RateSettingToKBs(1500), 1);
    EXPECT_EQ(RateSettingToKBs(1023), 0);
    EXPECT_EQ(RateKBsToSetting(EntryValue(K::RateEdit, "12")), 12288);
    EXPECT_EQ(RateKBsToSetting(kMaxRateKBs), 2147482624);
    EXPECT_EQ(RateKBsToSetting(3000000), 2147482624);
    EXPECT_EQ(RateKBsToSetting(EntryValue(K::RateEdit, "99999999999")), 2147482624);
    EXPECT_EQ(RateKBsToSetting(-3), 0);
}

TEST(OptionEntryModelTest, ListsOfTheCombos) {
    EXPECT_EQ(SendBufferItems(), (std::vector<std::string>{"Auto", "1024", "2048", "3072", "4096",
                                                           "5120", "6144", "7168", "8192"}));
    // The index is the position in the list above, with 0 for "Auto"; 1000 is not listed and gives
    // -1.
    EXPECT_EQ(SendBufferIndex(0), 0);
    EXPECT_EQ(SendBufferIndex(8192), 8);
    EXPECT_EQ(SendBufferIndex(1000), -1);
    EXPECT_EQ(EnableItems(), (std::vector<std::string>{"Auto Detect", "Enable", "Disable"}));
}

// The last two columns are the selection to set after a rewrite; equal numbers mean a bare caret.
TEST(OptionEntryModelTest, ReformatKeepsTypingNatural) {
    const struct {
        K kind;
        const char* typed;
        bool changed;
        const char* shown;
        size_t from, to;
    } cases[] = {
        {K::RateEdit, "0", true, "No Limit", 0, 8},  // the word selected: the next key replaces it
        {K::RateEdit, "7No Limit", true, "7", 1, 1},
        {K::RateEdit, "12", false, "", 0, 0},
        {K::Rate, "12", true, "12 KB/s", 2, 2},  // caret after the digits, before the unit
        {K::Rate, "12 KB/s", false, "", 0, 0},
        {K::Rate, "", true, "No Limit", 0, 8},
        {K::MB, "", true, "0 MB", 1, 1},
        {K::MB, "15 M", true, "15 MB", 2, 2},
        {K::Percent, "3000 %", true, "No Limit", 0, 8},
        {K::Percent, "150", true, "150 %", 3, 3},
        {K::Auto, "0", true, "Auto", 0, 4},
        {K::Auto, "-5", true, "Auto", 0, 4},
        {K::SendBuffer, "0", true, "Auto", 0, 4},
        {K::SendBuffer, "2048", false, "", 0, 0},
        {K::Number, "abc", false, "", 0, 0},  // plain numbers are left as typed
    };
    for (const auto& c : cases) {
        const EntryReformat r = ReformatEntry(c.kind, c.typed);
        EXPECT_EQ(r.changed, c.changed) << c.typed;
        if (!c.changed) continue;
        EXPECT_EQ(r.text, c.shown) << c.typed;
        EXPECT_EQ(r.selectFrom, c.from) << c.typed;
        EXPECT_EQ(r.selectTo, c.to) << c.typed;
        // Feeding the result back must report no change, or a rewrite could trigger another one.
        EXPECT_FALSE(ReformatEntry(c.kind, r.text).changed) << "settles at once: " << r.text;
    }
}

// The three Chinese characters take nine bytes in UTF-8, so a byte count would fail here.
TEST(OptionEntryModelTest, CharactersAreCountedNotBytes) {
    EXPECT_EQ(CharacterCount("无限制"), 3u);
    EXPECT_EQ(CharacterCount("No Limit"), 8u);
}

}  // namespace
