#pragma once
// The torrent maker sheet without its window: the source kind and the
// proposed output on the General page, the publisher texts on the Comment
// page, the checks before OK and the values handed to the maker. No GUI
// header.
#include <cstdint>
#include <string>
#include <vector>

// What the sheet hands the maker task. The launcher implements it over the
// engine's maker task; tests record the calls.
class IMakerTarget {
public:
    virtual ~IMakerTarget() = default;
    // False (with LastError) when the source is not an existing file / folder.
    virtual bool AddFile(const std::string& path) = 0;
    virtual bool AddFolder(const std::string& path) = 0;
    virtual void SetChatRoom(const std::string& name) = 0;
    virtual void SetPieceSize(int32_t bytes) = 0;
    // Also clears the relative-path flag: the output is a full path.
    virtual void SetTorrentFile(const std::string& path) = 0;
    // The announce list from text (";", CR and LF separate, "|" a backup)
    // and back as one URL per line.
    virtual void SetTrackerText(const std::string& text) = 0;
    virtual std::string GetTrackerText() const = 0;
    virtual void SetOverwrite(bool overwrite) = 0;
    virtual std::string GetLastError() const = 0;
    virtual std::string GetComment() const = 0;
    virtual void SetComment(const std::string& text) = 0;
    virtual std::string GetPublisher() const = 0;
    virtual void SetPublisher(const std::string& name) = 0;
    virtual std::string GetPublisherUrl() const = 0;
    virtual void SetPublisherUrl(const std::string& url) = 0;
};

// The file system and the questions the sheet asks.
class IMakerSheetSystem {
public:
    virtual ~IMakerSheetSystem() = default;
    virtual bool IsFolder(const std::string& path) = 0;
    virtual bool Exists(const std::string& path) = 0;
    // "Replace it?" with Yes and No; true for Yes.
    virtual bool AskReplace(const std::string& question) = 0;
    // Why OK did not close the sheet (a message box with OK).
    virtual void ShowRefusal(const std::string& text) = 0;
};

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
