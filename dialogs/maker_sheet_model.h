#pragma once
// The torrent maker sheet without its window: the source kind and the
// proposed output on the General page, the publisher texts on the Comment
// page, the checks before OK and the values handed to the maker. No GUI
// header.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/sheet_engine.h"

// The piece-size list: index 0 automatic, then 32 KB to 1 MB.
std::vector<std::string> MakerPieceSizeItems();
// The bytes of an item; -1 for an index outside the list.
int32_t MakerPieceSizeBytes(int index);

// The output path a Save dialog returned, with ".torrent" added when it
// lacks it (the GTK dialog does not add it).
std::string WithTorrentExtension(const std::string& path);

class CMakerSheetModel {
public:
    enum class SourceKind { kSingleFile, kDirectory, kChatRoom };

    // source and output from the command line (-m SRC -o OUT); either may be
    // empty. Construction reads the trackers and publisher defaults.
    CMakerSheetModel(IMakerTarget& target, IMakerSheetSystem& system, std::string source,
                     std::string output);

    // The General page is shown: kind, piece size, output proposal.
    void Open();

    // --- General page ---
    const std::string& SourceText() const { return m_source; }
    const std::string& OutputText() const { return m_output; }
    bool OutputTicked() const { return m_outputTicked; }
    bool OutputEnabled() const { return m_outputTicked; }
    SourceKind Kind() const { return m_kind; }
    std::string SourceGroupText() const;
    // Source Browse, piece-size label and list: not for a chat room.
    bool ShowsSourceControls() const { return m_kind != SourceKind::kChatRoom; }
    bool SourceBrowseAllowed() const { return m_kind != SourceKind::kChatRoom && m_outputTicked; }
    bool OutputBrowseAllowed() const { return m_outputTicked; }
    // The title of the folder chooser behind the source's Browse button.
    static std::string SourceChooserTitle();
    int pieceIndex = 0;
    std::string trackerText;

    // The source edit changed (typed or browsed).
    void SetSourceText(const std::string& text);
    void SetOutputText(const std::string& text) { m_output = text; }
    // What the output Save dialog returned.
    void AcceptOutputBrowse(const std::string& path);
    void SetOutputTicked(bool ticked);
    void SetKind(SourceKind kind) { m_kind = kind; }

    // --- Comment page ---
    std::string comment;
    std::string publisher;
    std::string publisherUrl;
    bool embedded = false;

    // OK: checks first; on a refusal the sheet stays open (false) and the
    // maker gets nothing it could make from. True: the values are in the
    // maker task and the sheet closes. With the output unticked nothing is
    // checked: the launcher then makes nothing.
    bool Ok();

private:
    void FillDefaultOutput();
    bool Refuse(const std::string& text);

    IMakerTarget& m_target;
    IMakerSheetSystem& m_system;
    std::string m_source;
    std::string m_output;
    std::string m_givenOutput;
    bool m_outputTicked = false;
    SourceKind m_kind = SourceKind::kSingleFile;
};
