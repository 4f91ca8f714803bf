#pragma once
// The submission dialog without its window: the task's catalog texts as the
// dialog shows them and as OK stores them. No GUI header.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/sheet_engine.h"

// The catalog words, in order; the user may type another.
std::vector<std::string> SubmitCatalogItems();
// "1" to "5".
std::vector<std::string> SubmitRatingItems();

class CSubmitDialogModel {
public:
    explicit CSubmitDialogModel(const SubmitTaskTexts& task);

    // The ten texts of the controls.
    std::string comment, publisher, publisherUrl, relatedUrl, catalog, rating;
    const std::string& NameText() const { return m_task.name; }
    std::string SizeText() const;
    const std::string& InfoHashText() const { return m_task.infoHashHex; }
    // "TorrentSubmitDlg::HasSubmit" only after the service accepted it.
    std::string StateText() const;

    // The texts OK stores in the task; a bare "http://" becomes empty.
    SubmitTaskTexts Result() const;

private:
    SubmitTaskTexts m_task;
};
