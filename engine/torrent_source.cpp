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
    } else {
        // One read with the cap: a device or FIFO named as a torrent is
        // refused, never read to an end that does not come.
        platform::ReadRefusal why = platform::ReadRefusal::kNone;
        if (!ReadFileToString(m_path, m_bytes, size_t(kMaxTorrentFileSize) - 1, &why)) {
            m_error = why == platform::ReadRefusal::kTooLarge ? MetainfoError::kTooLarge
                                                              : MetainfoError::kUnreadable;
        }
    }
    if (m_error == MetainfoError::kNone && !m_metainfo.Parse(m_bytes, BencodeMode::kStrict)) {
        m_error = MetainfoError::kDecodeFailed;
    }
    if (m_error != MetainfoError::kNone) m_bytes.clear();
}
