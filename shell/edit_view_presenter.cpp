/*
 * Builds the text of the log and statistics pane and returns nullopt when nothing has to be
 * replaced. The engine source reads the globals, while the presenter picks by m_mode what to build
 * and keeps one last text for each mode to compare with.
 */
#include "shell/edit_view_presenter.h"

#include <algorithm>

#include "core/engine_log.h"
#include "core/language.h"
#include "core/xml_document.h"
#include "engine/task_rows.h"
#include "engine/task_snapshot.h"
#include "engine/template_variables.h"
#include "shell/shown_tasks.h"

bool CEngineEditViewSource::EngineExists() {
    return g_uiSelection != nullptr;
}
bool CEngineEditViewSource::HasSelectedPeer() {
    return GetSelectedPeer() != nullptr;
}
std::vector<std::string> CEngineEditViewSource::CopyLog() {
    return CopyEngineLog();
}
const CXmlDocument* CEngineEditViewSource::GetDocument() {
    return g_language ? g_language->GetDocument() : nullptr;
}
std::string CEngineEditViewSource::Expand(const std::string& text) {
    return ExpandTemplate(text);
}

void CEditViewPresenter::SetMode(int32_t mode) {
    if (mode == m_mode) return;
    m_mode = mode;
    (mode == kLog ? m_lastLog : m_lastStatistics).clear();
}

std::optional<std::string> CEditViewPresenter::Refresh() {
    if (!m_source.EngineExists()) return std::nullopt;
    // The pane starts with an empty line, as the statistics template does.
    std::string text = "\n";
    if (m_mode == kLog) {
        // With a peer selected no engine log lines are added, and the text stays a lone line
        // break.
        if (!m_source.HasSelectedPeer()) {
            for (const std::string& line : m_source.CopyLog()) text += line + "\n";
        }
        // The comparison uses the text before RebrandText, which is applied on the way out, so the
        // stored text must be the unbranded one too.
        if (text == m_lastLog) return std::nullopt;
        m_lastLog = text;
    } else if (m_mode == kStatistics) {
        const CXmlDocument* document = m_source.GetDocument();
        if (!document) return std::nullopt;
        XmlNode node;
        if (document->SelectSingleNode(kStatisticPath, node)) {
            std::string templ;
            XmlGetTextString(node, templ);
            text = m_source.Expand(templ);
        }
        if (!text.empty() && text == m_lastStatistics) return std::nullopt;
        m_lastStatistics = text;
    } else {
        return std::nullopt;
    }
    return RebrandText(std::move(text));
}

// The start is bounded first because it is the lower limit of the end. In a new text of 12, a
// selection of 5 to 20 becomes 5 to 12, and 15 to 20 becomes 12 to 12. newLength must not be
// negative.
CEditViewPresenter::Selection CEditViewPresenter::KeepSelection(Selection old, int64_t newLength) {
    Selection s;
    s.start = std::clamp<int64_t>(old.start, 0, newLength);
    s.end = std::clamp<int64_t>(old.end, s.start, newLength);
    return s;
}
