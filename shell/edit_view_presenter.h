#pragma once
// The log and statistics pane without its text control: builds the text of
// the mode shown and says when it did not change, so an idle pane is never
// touched and keeps its scroll position and selection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CXmlDocument;

// What the pane reads; the engine's version reads the engine log, the
// selection and the language object's document.
class IEditViewSource {
public:
    virtual ~IEditViewSource() = default;
    virtual bool EngineExists() = 0;
    // UiSelection's peer key names a peer of the selected task.
    virtual bool HasSelectedPeer() = 0;
    virtual std::vector<std::string> CopyLog() = 0;
    virtual const CXmlDocument* GetDocument() = 0;
    // Global and option variables.
    virtual std::string Expand(const std::string& text) = 0;
};

class CEngineEditViewSource : public IEditViewSource {
public:
    bool EngineExists() override;
    bool HasSelectedPeer() override;
    std::vector<std::string> CopyLog() override;
    const CXmlDocument* GetDocument() override;
    std::string Expand(const std::string& text) override;
};

class CEditViewPresenter {
public:
    enum Mode : int32_t { kLog = 5, kStatistics = 6 };
    static constexpr const char* kStatisticPath = "//Varnowen[0]/StatusList[0]/StatisticContent[0]";

    explicit CEditViewPresenter(IEditViewSource& source) : m_source(source) {}

    int32_t GetMode() const { return m_mode; }
    // A change of mode forgets the new mode's last text, so the next refresh
    // replaces the content even when it is the same.
    void SetMode(int32_t mode);

    // The new text, or nullopt when the control is to stay as it is.
    std::optional<std::string> Refresh();

    // The selection to set after the text was replaced: the same positions,
    // in full (no 16-bit halves), within the new text.
    struct Selection {
        int64_t start = 0;
        int64_t end = 0;
    };
    static Selection KeepSelection(Selection old, int64_t newLength);

private:
    IEditViewSource& m_source;
    int32_t m_mode = kLog;
    std::string m_lastLog;
    std::string m_lastStatistics;
};
