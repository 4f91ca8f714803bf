/*
 * Carries a task's catalog texts through the submission dialog. The constructor snapshots them,
 * the window edits the public strings, and Result lays those over the snapshot; the task itself is
 * not touched here.
 */
#include "dialogs/submit_dialog_model.h"

#include "core/language.h"
#include "core/string_utils.h"

namespace {

std::string WithoutBareHttp(const std::string& url) {
    return url == "http://" ? std::string() : url;
}

}  // namespace

std::vector<std::string> SubmitCatalogItems() {
    return {"Movie", "Software", "Game", "Music", "Cartoon"};
}

std::vector<std::string> SubmitRatingItems() {
    return {"1", "2", "3", "4", "5"};
}

// An unrated task starts at "3", the middle of the offered ratings.
CSubmitDialogModel::CSubmitDialogModel(const SubmitTaskTexts& task)
    : comment(task.comment),
      publisher(task.publisher),
      publisherUrl(task.publisherUrl),
      relatedUrl(task.relatedUrl),
      catalog(task.catalog),
      rating(task.rating.empty() ? "3" : task.rating),
      m_task(task) {}

std::string CSubmitDialogModel::SizeText() const {
    return FormatByteSize(m_task.size);
}

std::string CSubmitDialogModel::StateText() const {
    return LanguageText(m_task.submitted ? TextKey::TorrentSubmitDlg_HasSubmit
                                         : TextKey::TorrentSubmitDlg_HasNotSubmit);
}

// Starting from the snapshot keeps what the dialog only shows, such as name, size and info hash.
SubmitTaskTexts CSubmitDialogModel::Result() const {
    SubmitTaskTexts out = m_task;
    out.comment = comment;
    out.publisher = publisher;
    out.publisherUrl = WithoutBareHttp(publisherUrl);
    out.relatedUrl = WithoutBareHttp(relatedUrl);
    out.catalog = catalog;
    out.rating = rating;
    return out;
}
