/*
 * Checks the texts shown by the tray icon: cutting UTF-8 to a byte limit, joining the status texts
 * into a tooltip, and building the completion balloon. The tooltip and the balloon title keep to
 * the same byte limits that the first test fixes.
 */
#include "shell/tray_texts.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/string_utils.h"
#include "engine/task_snapshot.h"

// Limits count bytes, and a text shorter than its limit comes back unchanged.
TEST(TrayTexts, CutsAtTheLimitsNeverInsideACharacter) {
    EXPECT_EQ(CutUtf8(std::string(200, 'a'), kTrayTipLimit).size(), 127u);
    EXPECT_EQ(CutUtf8(std::string(70, 'a'), kBalloonTitleLimit).size(), 63u);
    EXPECT_EQ(CutUtf8(std::string(300, 'a'), kBalloonTextLimit).size(), 255u);
    EXPECT_EQ(CutUtf8("short", 127), "short");

    // "é" is two bytes, "中" three, "😀" four: a limit inside one drops it whole.
    struct Case {
        // For "a中" (1 + 3 bytes) a limit of 3 would keep two bytes of the second character, so the
        // cut moves back to "a". A limit that ends exactly on a character keeps it.
        std::string text;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"ab\xC3\xA9", 3, "ab"},      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"a\xE4\xB8\xAD", 2, "a"},    {"a\xE4\xB8\xAD", 3, "a"},
        {"\xF0\x9F\x98\x80x", 3, ""}, {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(CutUtf8(c.text, c.limit), c.expected) << c.limit;

    std::string tip(126, 'a');
    tip += "\xE4\xB8\xAD";  // 129 bytes, the last character crosses 127
    EXPECT_EQ(CutUtf8(tip, kTrayTipLimit), std::string(126, 'a'));
}

TEST(TrayTexts, StatusBalloonBecomesTheTooltipBodyOnlyWhileBalloonsAreOn) {
    TrayToolTip on = MakeTrayToolTip("tip", "title", "tasks", true);
    EXPECT_EQ(on.title, "tip");
    EXPECT_EQ(on.body, "title\ntasks");
    TrayToolTip off = MakeTrayToolTip("tip", "title", "tasks", false);
    EXPECT_EQ(off.title, "tip");
    EXPECT_EQ(off.body, "");
    TrayToolTip cut =
        MakeTrayToolTip(std::string(200, 't'), std::string(70, 'h'), std::string(300, 'x'), true);
    EXPECT_EQ(cut.title.size(), 127u);
    // Title and text are cut separately and then joined: 63 + 1 + 255 = 319 bytes, so the body as
    // a whole has no limit of 255.
    EXPECT_EQ(cut.body, Concat(std::string(63, 'h'), "\n", std::string(255, 'x')));
}

TEST(TrayTexts, CompletionBalloonOnlyWithBalloonsOnAndTheIconShown) {
    ResetLanguageTablesForTest();
    TaskSnapshot s;
    s.ShowName = "movie";
    TrayBalloon b;
    EXPECT_FALSE(MakeCompletionBalloon(s, false, true, 3, b));
    EXPECT_FALSE(MakeCompletionBalloon(s, true, false, 3, b));
    ASSERT_TRUE(MakeCompletionBalloon(s, true, true, 3, b));
    // The time is given in seconds and stored in milliseconds.
    EXPECT_EQ(b.timeoutMs, 3000);
    EXPECT_FALSE(b.title.empty() && b.text.empty());
    EXPECT_LE(b.title.size(), kBalloonTitleLimit);
}
