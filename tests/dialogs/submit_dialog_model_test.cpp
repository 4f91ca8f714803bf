/*
 * Checks how CSubmitDialogModel fills its fields from a task's SubmitTaskTexts and what Result
 * hands back. The tests edit the public fields as a user would, so neither a window nor an engine
 * is needed.
 */
#include "dialogs/submit_dialog_model.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/string_utils.h"

namespace {

TEST(SubmitDialogModelTest, NoRatingOpensAtThreeAndNotSubmitted) {
    SubmitTaskTexts task;
    task.name = "Album";
    task.size = 3000;
    // 40 hex digits, the length of a SHA-1 hash.
    task.infoHashHex = std::string(40, 'a');
    task.rating = "";
    task.submitted = false;
    CSubmitDialogModel m(task);
    EXPECT_EQ(m.rating, "3");
    EXPECT_EQ(m.StateText(), LanguageText(TextKey::TorrentSubmitDlg_HasNotSubmit));
    EXPECT_EQ(m.NameText(), "Album");
    EXPECT_EQ(m.SizeText(), FormatByteSize(3000));
    EXPECT_EQ(m.InfoHashText(), task.infoHashHex);
    // The default is handed back even if nobody touched the field, so OK stores "3" for an unrated
    // task.
    EXPECT_EQ(m.Result().rating, "3");
    // A rating alone is no proof of a submission; only the service's yes is.
    task.rating = "5";
    EXPECT_EQ(CSubmitDialogModel(task).StateText(),
              LanguageText(TextKey::TorrentSubmitDlg_HasNotSubmit));
    task.submitted = true;
    EXPECT_EQ(CSubmitDialogModel(task).StateText(),
              LanguageText(TextKey::TorrentSubmitDlg_HasSubmit));
    EXPECT_EQ(CSubmitDialogModel(task).rating, "5");
}

TEST(SubmitDialogModelTest, OkKeepsTypedTextsAndDropsBareAddresses) {
    SubmitTaskTexts task;
    task.catalog = "Movie";
    CSubmitDialogModel m(task);
    m.catalog = "Documentary";  // not one of the list's words
    // A scheme with nothing behind it counts as no address and comes back empty.
    m.publisherUrl = "http://";
    m.relatedUrl = "http://";
    m.publisher = "Pub";
    m.comment = "line\r\nline";
    const SubmitTaskTexts out = m.Result();
    EXPECT_EQ(out.catalog, "Documentary");
    EXPECT_EQ(out.publisherUrl, "");
    EXPECT_EQ(out.relatedUrl, "");
    EXPECT_EQ(out.publisher, "Pub");
    EXPECT_EQ(out.comment, "line\r\nline");
    m.publisherUrl = "http://pub.example/";
    // Result reads the fields anew on each call, so the later edit shows here while out keeps the
    // old values.
    EXPECT_EQ(m.Result().publisherUrl, "http://pub.example/");
    // The order counts as well as the words, since whole vectors are compared.
    EXPECT_EQ(SubmitCatalogItems(),
              (std::vector<std::string>{"Movie", "Software", "Game", "Music", "Cartoon"}));
    EXPECT_EQ(SubmitRatingItems(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

}  // namespace
