/*
 * Calls the address bar model and the search pane helpers directly and compares the strings and
 * states they return. Go either opens the typed text as an address or puts it into a web search,
 * and it also fills the history that Complete reads, so the history checks depend on the order of
 * their calls. The search address and the column toggles are free functions, checked by argument
 * and result.
 */
#include "shell/address_bar_model.h"

#include <gtest/gtest.h>

#include "shell/search_pane_model.h"
#include "tests/support/test_settings.h"

namespace {

const std::string kSearch = "https://websearch.example/search?q=";

// The text "host:8080" opens trimmed but otherwise as typed. The Chinese name is searched although
// it ends in .com, and empty text gives the bare search prefix.
TEST(AddressBarGo, AddressesOrAWebSearch) {
    testsupport::CTestSettings settings;
    settings.Set(Setting::WebSearchUrl, kSearch);
    settings.Set(Setting::WebSearchChineseUrl, "https://websearch-cn.example/s?wd=");
    struct Case {
        std::string typed;
        std::string opened;
    } cases[] = {
        {"two words", kSearch + "two%20words"},
        {"  host:8080 ", "host:8080"},
        {"example.com", "example.com"},
        {"\xE4\xB8\xAD\xE6\x96\x87.com", kSearch + "%E4%B8%AD%E6%96%87%2Ecom"},
        {"a&b#c", kSearch + "a%26b%23c"},
        {"", kSearch},
    };
    for (const Case& c : cases) {
        // A new bar for each case keeps one history out of the next.
        CAddressBarModel bar;
        EXPECT_EQ(bar.Go(c.typed, false), c.opened) << c.typed;
    }
    CAddressBarModel bar;
    EXPECT_EQ(bar.Go("words", true), "https://websearch-cn.example/s?wd=words");
}

// No search service set: the words open the page that says which setting
// to fill, and nothing goes into the history.
TEST(AddressBarGo, WithoutASearchServiceThePageThatNamesTheSetting) {
    testsupport::CTestSettings settings;
    CAddressBarModel bar;
    EXPECT_EQ(bar.Go("two words", false), "app:unset/WebSearchUrl");
    EXPECT_EQ(bar.Go("words", true), "app:unset/WebSearchChineseUrl");
    EXPECT_TRUE(bar.History().empty());
    EXPECT_EQ(bar.Go("example.com", false), "example.com");
}

TEST(AddressBarHistory, TopInsertAndSlashVariants) {
    CAddressBarModel bar;
    EXPECT_TRUE(bar.History().empty());
    bar.Go("host.example/", false);
    bar.Go("host.example", false);  // the "/" variant is there: nothing added
    EXPECT_EQ(bar.History(), std::vector<std::string>{"host.example/"});
    bar.Go("other.example", false);
    // Neither this nor the next call adds or moves an entry: case and a final slash do not count,
    // and the first spelling stays.
    bar.Go("OTHER.example/", false);
    bar.Go("Host.example/", false);
    EXPECT_EQ(bar.History(), (std::vector<std::string>{"other.example", "host.example/"}));
    bar.Go("third.example", false);
    EXPECT_EQ(bar.History().front(), "third.example");
    EXPECT_EQ(bar.Complete("O"), std::vector<std::string>{"other.example"});
    EXPECT_EQ(bar.Complete("h"), std::vector<std::string>{"host.example/"});
    EXPECT_TRUE(bar.Complete("").empty());
}

TEST(AddressBarDrop, TextGoesIntoTheBoxScriptsAreRefused) {
    std::string box = "kept";
    // Leading blanks and mixed case must not hide the script scheme.
    for (const char* script : {"javascript:alert(1)", "JavaScript:alert(1)", " \tJAVASCRIPT:x"}) {
        EXPECT_FALSE(CAddressBarModel::AcceptDrop(script, box)) << script;
        EXPECT_EQ(box, "kept");
    }
    EXPECT_TRUE(CAddressBarModel::AcceptDrop(" https://a.example/ \n", box));
    EXPECT_EQ(box, "https://a.example/");
}

TEST(SearchPane, AddressAndColumnStates) {
    const std::string base = "https://s.example/search/search/";
    // The space becomes a plus that is then escaped, so "a b" is sent as a%2Bb, and "Any File
    // Type" shrinks to Any.
    EXPECT_EQ(BuildSearchAddress(base, "a b", "Any File Type", "en_us"),
              base + "?q=a%2Bb&catalog=Any&ver=1.1&lang=en_us");
    EXPECT_EQ(BuildSearchAddress(base, "x&y", "Movie", "zh_cn"),
              base + "?q=x%26y&catalog=Movie&ver=1.1&lang=zh_cn");
    EXPECT_EQ(BuildSearchAddress(base, "", "Movie", "en_us"), "");
    EXPECT_EQ(SearchCatalogs().front(), "Any File Type");
    EXPECT_EQ(SearchCatalogs().size(), 6u);
    // The tabs name a search, not another platform's browser.
    EXPECT_EQ(SearchEngineTabCaptions(), (std::vector<std::string>{"Halvern", "Web"}));

    struct Case {
        int32_t from, search, tree;
    } cases[] = {{kColumnTree, kColumnSearch, kColumnHidden},
                 {kColumnSearch, kColumnHidden, kColumnTree},
                 {kColumnHidden, kColumnSearch, kColumnTree}};
    // From the tree, the search button shows the search pane while the tree button hides the
    // column.
    for (const Case& c : cases) {
        EXPECT_EQ(ToggleSearchPane(c.from), c.search) << c.from;
        EXPECT_EQ(ToggleNavigatorTree(c.from), c.tree) << c.from;
    }
    EXPECT_TRUE(IsSearchButtonChecked(ToggleSearchPane(kColumnHidden)));
    EXPECT_FALSE(IsSearchButtonChecked(ToggleSearchPane(kColumnSearch)));
    // 200 leaves 140, which is 60 less; 50 would fall below zero and is held at 0.
    EXPECT_EQ(SearchSpacerWidth(50), 0);
    EXPECT_EQ(SearchSpacerWidth(200), 140);
}

}  // namespace
