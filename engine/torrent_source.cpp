#include "engine/torrent_source.h"

#include "core/paths.h"

const CBencodeMap* CTorrentSource::GetMetainfo() {
    Load();
    return m_error == MetainfoError::kNone ? &m_metainfo : nullptr;
}

const std::string& CTorrentSource::GetBytes() {
    Load();
    return m_bytes;
}

MetainfoError CTorrentSource::GetError() {
    Load();
    return m_error;
}

void CTorrentSource::Load() {
    if (m_loaded) return;
    m_loaded = true;
    // No file at all decodes as an empty text would.
    if (m_path.empty()) {
        m_error = MetainfoError::kDecodeFailed;
    } else if (int64_t(GetFileSize64(m_path)) >= kMaxTorrentFileSize) {
        m_error = MetainfoError::kTooLarge;
    } else if (!ReadFileToString(m_path, m_bytes) ||
               int64_t(m_bytes.size()) >= kMaxTorrentFileSize) {
        m_error = m_bytes.size() >= size_t(kMaxTorrentFileSize) ? MetainfoError::kTooLarge
                                                                : MetainfoError::kUnreadable;
    } else if (!m_metainfo.Parse(m_bytes, BencodeMode::kStrict)) {
        m_error = MetainfoError::kDecodeFailed;
    }
    if (m_error != MetainfoError::kNone) m_bytes.clear();
}
