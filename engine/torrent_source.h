#pragma once
// The one reader of a task's .torrent: the file within the size limit, read
// whole and decoded strictly. A start keeps one source for all its steps
// (status file, metainfo passes, hash check), so the torrent is read from
// disk once a start, and only when a step needs it. Engine thread only.
#include <cstdint>
#include <string>

#include "core/bencode_map.h"
#include "storage/metainfo_error.h"

class CTorrentSource {
public:
    // A .torrent this large or larger is refused.
    static constexpr int64_t kMaxTorrentFileSize = 5 * 1024 * 1024;

    // An empty path stands for a task without a torrent file: it decodes
    // nothing (kDecodeFailed).
    explicit CTorrentSource(std::string path) : m_path(std::move(path)) {}
    CTorrentSource(const CTorrentSource&) = delete;
    CTorrentSource& operator=(const CTorrentSource&) = delete;

    const std::string& GetPath() const { return m_path; }
    // The decoded torrent, read on the first call; null when it failed
    // (GetError says why).
    const CBencodeMap* GetMetainfo();
    // The file's bytes (the spans of the metainfo point into them); empty
    // unless GetMetainfo succeeded.
    const std::string& GetBytes();
    // Why the read failed: kNone, kDecodeFailed, kTooLarge or kUnreadable.
    MetainfoError GetError();

private:
    void Load();

    std::string m_path;
    bool m_loaded = false;
    MetainfoError m_error = MetainfoError::kNone;
    std::string m_bytes;
    CBencodeMap m_metainfo;
};
