/*
 * Checks when the edit pane's presenter hands back new text and when it answers nullopt because
 * the page can stay as it is. Two tests change a fake source between calls to Refresh, whose
 * answer depends on what it gave before, so the order of the steps matters. The last test calls
 * the static KeepSelection and needs no source.
 */
#include "shell/edit_view_presenter.h"

#include <gtest/gtest.h>

#include "core/xml_document.h"

namespace {

// Tests alter these fields after the presenter is built and expect the next Refresh to see it, so
// the source is declared first and outlives the presenter.
class FakeSource : public IEditViewSource {
public:
    bool engine = true;
    bool peer = false;
    std::vector<std::string> log;
    CXmlDocument document;
    bool hasDocument = true;

    bool EngineExists() override { return engine; }
    bool HasSelectedPeer() override { return peer; }
    std::vector<std::string> CopyLog() override { return log; }
    const CXmlDocument* GetDocument() override { return hasDocument ? &document : nullptr; }
    // The brackets mark text that went through here: the statistics page comes back with them, the
    // log without.
    std::string Expand(const std::string& text) override { return "[" + text + "]"; }
};

}  // namespace

TEST(EditViewPresenter, LogTextAndWhenItIsUnchanged) {
    FakeSource source;
    CEditViewPresenter pane(source);
    EXPECT_EQ(pane.Refresh(), std::optional<std::string>("\n"));  // an empty log: one empty line
    EXPECT_EQ(pane.Refresh(), std::nullopt);
    source.log = {"one", "Varnowen started, Varnowen ready"};
    EXPECT_EQ(pane.Refresh(),
              std::optional<std::string>("\none\nHalvern started, Halvern ready\n"));
    EXPECT_EQ(pane.Refresh(), std::nullopt);
    source.peer = true;  // a selected peer hides the log
    EXPECT_EQ(pane.Refresh(), std::optional<std::string>("\n"));
    source.engine = false;
    source.log.push_back("more");
    EXPECT_EQ(pane.Refresh(), std::nullopt);
}

TEST(EditViewPresenter, StatisticsTemplate) {
    FakeSource source;
    CEditViewPresenter pane(source);
    pane.SetMode(CEditViewPresenter::kStatistics);
    source.hasDocument = false;  // no document: the page stays as it was
    EXPECT_EQ(pane.Refresh(), std::nullopt);

    source.hasDocument = true;
    ASSERT_TRUE(source.document.LoadXml("<Varnowen><StatusList/></Varnowen>"));
    // No brackets, so this fallback line did not pass through Expand.
    EXPECT_EQ(pane.Refresh(),
              std::optional<std::string>("\n"));  // missing template: one empty line
    EXPECT_EQ(pane.Refresh(), std::nullopt);

    ASSERT_TRUE(
        source.document.LoadXml("<Varnowen><StatusList><StatisticContent>Varnowen "
                                "${G_X}</StatisticContent></StatusList></Varnowen>"));
    EXPECT_EQ(pane.Refresh(), std::optional<std::string>("[Halvern ${G_X}]"));
    EXPECT_EQ(pane.Refresh(), std::nullopt);

    // Back and forth: the switch forgets the new mode's text, so it is shown again.
    pane.SetMode(CEditViewPresenter::kLog);
    EXPECT_TRUE(pane.Refresh().has_value());
    pane.SetMode(CEditViewPresenter::kLog);  // the same mode keeps it
    EXPECT_EQ(pane.Refresh(), std::nullopt);
    pane.SetMode(CEditViewPresenter::kStatistics);
    EXPECT_TRUE(pane.Refresh().has_value());
}

TEST(EditViewPresenter, SelectionPastSixteenBitsSurvives) {
    // Cut to sixteen bits, 70000 would become 4464 and 70010 would become 4474.
    const auto s = CEditViewPresenter::KeepSelection({70000, 70010}, 80000);
    EXPECT_EQ(s.start, 70000);
    EXPECT_EQ(s.end, 70010);
    // Just the end exceeds the limit, so 90000 becomes 80000 and the start stays.
    const auto cut = CEditViewPresenter::KeepSelection({70000, 90000}, 80000);
    EXPECT_EQ(cut.start, 70000);
    EXPECT_EQ(cut.end, 80000);
}
