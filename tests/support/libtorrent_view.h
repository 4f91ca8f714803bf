#pragma once
// What libtorrent (its Python bindings) reads from a .torrent, for tests of
// the torrents we make: info hash, files, piece length, trackers and
// comment, one per line; libtorrent's complaint when it cannot load it.
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string LibtorrentView(const std::string& path) {
    const std::string script =
        "import sys, libtorrent as lt\n"
        "t = lt.torrent_info(sys.argv[1])\n"
        "print(str(t.info_hash()))\n"
        "fs = t.files()\n"
        "print(';'.join('%s=%d' % (fs.file_path(i), fs.file_size(i)) for i in "
        "range(fs.num_files())))\n"
        "print(t.piece_length())\n"
        "print(';'.join(a.url for a in t.trackers()))\n"
        "print(t.comment())\n";
    const std::string command =
        "/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" '" + path + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

}  // namespace testsupport
