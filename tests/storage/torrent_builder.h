#pragma once
// Builds the metainfo of a test torrent, hostile ones included: any name,
// path components and lengths can be given as they should stand in the file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"

namespace storagetest {

struct TorrentFile {
    std::vector<std::string> path;
    int64_t length;
};

class CTorrentBuilder {
public:
    CTorrentBuilder& Name(const std::string& name) {
        m_name = name;
        return *this;
    }
    CTorrentBuilder& NoName() {
        m_name.reset();
        return *this;
    }
    // A name given only as UTF-8 ("name.utf-8"), beside a plain one.
    CTorrentBuilder& Utf8Name(const std::string& name) {
        m_utf8Name = name;
        return *this;
    }
    CTorrentBuilder& PieceLength(int64_t length) {
        m_pieceLength = length;
        return *this;
    }
    CTorrentBuilder& NoPieceLength() {
        m_pieceLength.reset();
        return *this;
    }
    CTorrentBuilder& SingleFile(int64_t length) {
        m_single = length;
        return *this;
    }
    CTorrentBuilder& AddFile(std::vector<std::string> path, int64_t length) {
        m_files.push_back({std::move(path), length});
        return *this;
    }
    // Path components also given as "path.utf-8" for the last file added.
    CTorrentBuilder& Utf8Path(std::vector<std::string> path) {
        m_utf8Paths[m_files.size() - 1] = std::move(path);
        return *this;
    }
    // The hashes as they stand; by default 20 bytes of zeros per piece.
    CTorrentBuilder& Pieces(const std::string& pieces) {
        m_pieces = pieces;
        return *this;
    }
    CTorrentBuilder& NoPieces() {
        m_noPieces = true;
        return *this;
    }
    CTorrentBuilder& CompactPieces(const std::string& compact) {
        m_compact = compact;
        m_noPieces = true;
        return *this;
    }
    CTorrentBuilder& PiecesCache(const std::string& cache) {
        m_cache = cache;
        return *this;
    }
    // Hashes of the given torrent data (piece by piece).
    CTorrentBuilder& HashesOf(const std::string& data) {
        std::string pieces;
        const auto l = static_cast<size_t>(m_pieceLength.value_or(1));
        for (size_t at = 0; at < data.size(); at += l) pieces += Sha1Digest(data.substr(at, l));
        return Pieces(pieces);
    }

    std::string Encode() const {
        std::map<std::string, std::string> info;
        if (m_name) info["name"] = BencodeString(*m_name);
        if (m_utf8Name) info["name.utf-8"] = BencodeString(*m_utf8Name);
        if (m_pieceLength) info["piece length"] = BencodeInt(*m_pieceLength);
        int64_t total = 0;
        if (m_single) {
            info["length"] = BencodeInt(*m_single);
            total = *m_single;
        } else {
            std::vector<std::string> files;
            for (size_t i = 0; i < m_files.size(); ++i) {
                std::map<std::string, std::string> file;
                file["length"] = BencodeInt(m_files[i].length);
                file["path"] = List(m_files[i].path);
                auto utf8 = m_utf8Paths.find(i);
                if (utf8 != m_utf8Paths.end()) file["path.utf-8"] = List(utf8->second);
                files.push_back(BencodeDict(file));
                // Hostile lengths may overflow; the total only sizes the default hashes.
                if (__builtin_add_overflow(total, m_files[i].length, &total)) total = INT64_MAX;
            }
            info["files"] = BencodeList(files);
        }
        if (!m_noPieces) {
            std::string pieces = m_pieces.value_or(std::string());
            if (!m_pieces && m_pieceLength && *m_pieceLength > 0 && total > 0) {
                // Absurd sizes of hostile torrents get one hash; they are refused anyway.
                const int64_t count = (total - 1) / *m_pieceLength + 1;
                pieces.assign(count < (1 << 20) ? static_cast<size_t>(count) * 20 : 20, '\0');
            }
            info["pieces"] = BencodeString(pieces);
        }
        if (m_compact) info["pieces_compact"] = BencodeString(*m_compact);
        std::map<std::string, std::string> top;
        top["announce"] = BencodeString("http://127.0.0.1:1/announce");
        top["info"] = BencodeDict(info);
        if (m_cache) top["pieces_cache"] = BencodeString(*m_cache);
        return BencodeDict(top);
    }

    bool Parse(CBencodeMap& map) const { return map.Parse(Encode(), BencodeMode::kStrict); }

private:
    static std::string List(const std::vector<std::string>& items) {
        std::vector<std::string> encoded;
        for (const std::string& item : items) encoded.push_back(BencodeString(item));
        return BencodeList(encoded);
    }

    std::optional<std::string> m_name = std::string("torrent");
    std::optional<std::string> m_utf8Name;
    std::optional<int64_t> m_pieceLength = 32768;
    std::optional<int64_t> m_single;
    std::vector<TorrentFile> m_files;
    std::map<size_t, std::vector<std::string>> m_utf8Paths;
    std::optional<std::string> m_pieces;
    bool m_noPieces = false;
    std::optional<std::string> m_compact;
    std::optional<std::string> m_cache;
};

}  // namespace storagetest
