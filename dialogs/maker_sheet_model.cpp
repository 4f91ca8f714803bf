/*
 * Moves the maker's values from the saved settings and the target into editable fields, and back
 * again on OK. The constructor loads the trackers and publisher texts, Open picks the kind and an
 * output path, and changes to the source or the tick refresh that path. Ok first runs its checks,
 * then writes to the target and to g_settings, where the next sheet finds its defaults. The target
 * and the system are held by reference and must outlive the model.
 */
#include "dialogs/maker_sheet_model.h"

#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"

namespace {

constexpr const char kTorrentExtension[] = ".torrent";
constexpr const char kBareHttp[] = "http://";

struct PieceSizeItem {
    const char* text;  // nullptr: "Common::Auto"
    int32_t bytes;
};
// The row number is the list index for both functions below, so texts and byte counts cannot drift
// apart when a row is added.
constexpr PieceSizeItem kPieceSizes[] = {{nullptr, 0},      {"32KB", 32768},   {"64KB", 65536},
                                         {"128KB", 131072}, {"256KB", 262144}, {"512KB", 524288},
                                         {"1MB", 1048576}};

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size test keeps the subtraction from wrapping around when the text is shorter than the
    // tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::vector<std::string> MakerPieceSizeItems() {
    std::vector<std::string> items;
    for (const PieceSizeItem& item : kPieceSizes) {
        items.push_back(item.text ? item.text : LanguageText(TextKey::Common_Auto));
    }
    return items;
}

int32_t MakerPieceSizeBytes(int index) {
    // Index 3 gives 131072; index 7, one past the last row, gives -1.
    if (index < 0 || size_t(index) >= std::size(kPieceSizes)) return -1;
    return kPieceSizes[index].bytes;
}

std::string WithTorrentExtension(const std::string& path) {
    // The match is case-sensitive, so "a.TORRENT" becomes "a.TORRENT.torrent". An empty path stays
    // empty and is still refused by Ok.
    return path.empty() || EndsWith(path, kTorrentExtension) ? path : path + kTorrentExtension;
}

CMakerSheetModel::CMakerSheetModel(IMakerTarget& target, IMakerSheetSystem& system,
                                   std::string source, std::string output)
    : m_target(target),
      m_system(system),
      m_source(std::move(source)),
      m_givenOutput(std::move(output)) {
    // Written to the target and read back, so the field shows the text as the target holds it.
    m_target.SetTrackerText(SettingString<Setting::LastMakerTracker>());
    trackerText = m_target.GetTrackerText();
    // Unlike the trackers, a publisher already in the target wins over the saved one; the URL
    // follows the same rule.
    if (m_target.GetPublisher().empty()) {
        m_target.SetPublisher(SettingString<Setting::LastPublisher>());
    }
    if (m_target.GetPublisherUrl().empty()) {
        m_target.SetPublisherUrl(SettingString<Setting::LastPublisherUrl>());
    }
    embedded = SettingFlag<Setting::LastPublisherEmbedded>();
    comment = m_target.GetComment();
    publisher = m_target.GetPublisher();
    publisherUrl = m_target.GetPublisherUrl();
}

void CMakerSheetModel::Open() {
    m_outputTicked = true;
    m_kind = SourceKind::kSingleFile;
    pieceIndex = 0;
    // An empty source, or one that is not a folder, stays a single file; whether it can be added
    // shows only in Ok.
    if (!m_source.empty() && m_system.IsFolder(m_source)) m_kind = SourceKind::kDirectory;
    if (!m_givenOutput.empty()) {
        m_output = m_givenOutput;
    } else {
        FillDefaultOutput();
    }
}

std::string CMakerSheetModel::SourceChooserTitle() {
    return LanguageText(TextKey::TorrentMakerDlg_Source);
}

std::string CMakerSheetModel::SourceGroupText() const {
    return LanguageText(m_kind == SourceKind::kChatRoom ? TextKey::TorrentMakerDlg_ChatRoomName
                                                        : TextKey::TorrentMakerDlg_Source);
}

void CMakerSheetModel::FillDefaultOutput() {
    // A chat room's source is a name and not a path, so nothing is proposed and the present output
    // stays.
    if (m_kind == SourceKind::kChatRoom) return;
    // The source's own extension is kept: "song.mp3" proposes "song.mp3.torrent".
    m_output = m_source.empty() ? std::string() : m_source + kTorrentExtension;
}

void CMakerSheetModel::SetSourceText(const std::string& text) {
    m_source = text;
    FillDefaultOutput();
}

void CMakerSheetModel::AcceptOutputBrowse(const std::string& path) {
    m_output = WithTorrentExtension(path);
}

void CMakerSheetModel::SetOutputTicked(bool ticked) {
    m_outputTicked = ticked;
    if (ticked) {
        // Unticking drops the path, so ticking again proposes a fresh one from the source and does
        // not bring back a typed one.
        FillDefaultOutput();
    } else {
        m_output.clear();
    }
}

bool CMakerSheetModel::Refuse(const std::string& text) {
    m_system.ShowRefusal(text);
    return false;
}

bool CMakerSheetModel::Ok() {
    if (!m_outputTicked) return true;

    // Everything that can refuse comes before anything reaches the maker.
    if (m_kind == SourceKind::kChatRoom) {
        if (m_source.empty()) return Refuse("The chat room has no name.");
    } else {
        // Adding the source is also its check, which is why the error text is fetched right after
        // a failure.
        const bool added = m_kind == SourceKind::kSingleFile ? m_target.AddFile(m_source)
                                                             : m_target.AddFolder(m_source);
        if (!added) return Refuse(m_target.GetLastError());
    }
    if (m_output.empty()) return Refuse("No torrent file was named.");
    const std::string folder = GetDirectoryPart(m_output);
    if (!folder.empty() && !m_system.IsFolder(folder)) {
        return Refuse("The folder of the torrent file does not exist: " + folder);
    }
    if (m_system.Exists(m_output)) {
        // A "no" returns without Refuse, as the user has just answered and needs no further
        // message. Overwriting is switched on only after a "yes".
        if (!m_system.AskReplace("The file exists already: " + m_output + "\nReplace it?")) {
            return false;
        }
        m_target.SetOverwrite(true);
    }

    m_target.SetTrackerText(trackerText);
    g_settings->SetString(Setting::LastMakerTracker, trackerText);
    if (m_kind == SourceKind::kChatRoom) m_target.SetChatRoom(m_source);
    const int32_t bytes = MakerPieceSizeBytes(pieceIndex);
    // A pieceIndex outside the list leaves the target's piece size alone, while index 0 still
    // passes on 0.
    if (bytes >= 0) m_target.SetPieceSize(bytes);
    m_target.SetTorrentFile(m_output);

    // A lone scheme counts as no URL. It is cleared before the target and the settings take the
    // value, so neither stores it.
    if (publisherUrl == kBareHttp) publisherUrl.clear();
    m_target.SetComment(comment);
    m_target.SetPublisher(publisher);
    m_target.SetPublisherUrl(publisherUrl);
    g_settings->SetString(Setting::LastPublisher, publisher);
    g_settings->SetString(Setting::LastPublisherUrl, publisherUrl);
    g_settings->SetInt(Setting::LastPublisherEmbedded, embedded ? 1 : 0);
    return true;
}
