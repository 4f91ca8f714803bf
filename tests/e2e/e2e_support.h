#pragma once
// Pieces of the multi-process tests: a child process with its standard input
// and output on pipes (it ends when its input closes, or is killed), test
// data written as files, and the geometry of a .torrent file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/bencode_map.h"
#include "core/encoding.h"

namespace e2e {

inline std::string SourceDir() {
    const char* dir = std::getenv("HALVERN_SOURCE_DIR");
    return dir ? dir : ".";
}

class CChildProcess {
public:
    ~CChildProcess() { Stop(); }

    bool Start(std::vector<std::string> argv) {
        int in[2], out[2];
        if (pipe(in) != 0) return false;
        if (pipe(out) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        fcntl(m_stdout, F_SETFL, O_NONBLOCK);
        return m_pid > 0;
    }
    int OutputFd() const { return m_stdout; }
    // Complete lines written so far (without their newline).
    std::vector<std::string> TakeLines() {
        char buf[4096];
        ssize_t n;
        while ((n = read(m_stdout, buf, sizeof buf)) > 0) m_partial.append(buf, size_t(n));
        std::vector<std::string> lines;
        size_t at;
        while ((at = m_partial.find('\n')) != std::string::npos) {
            lines.push_back(m_partial.substr(0, at));
            m_partial.erase(0, at + 1);
        }
        return lines;
    }
    // True, with the exit status, once it has ended.
    bool HasExited(int& status) {
        if (m_pid <= 0) {
            status = m_status;
            return true;
        }
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid) return false;
        m_pid = -1;
        status = m_status;
        return true;
    }
    // Closes its input, waits up to 5 s, then kills it.
    void Stop() {
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
        int status = 0;
        for (int i = 0; i < 50 && !HasExited(status); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        if (m_stdout >= 0) close(m_stdout);
        m_stdout = -1;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_partial;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// What the memory storage needs of a multi-file torrent, with the files'
// paths (relative to the save folder) in torrent order.
struct TorrentGeometry {
    PeerId infoHash{};
    int32_t pieceLength = 0;
    std::vector<std::string> files;
};

inline bool LoadTorrent(const std::string& path, TorrentGeometry& out) {
    const std::string bytes = ReadFile(path);
    CBencodeMap map;
    if (!map.Parse(bytes, BencodeMode::kStrict)) return false;
    std::string hash, name;
    int64_t pieceLength = 0;
    if (!map.GetString(CBencodeMap::kInfoHashKey, hash) || hash.size() != kPeerIdSize ||
        !map.GetInt64("info-piece length", pieceLength) || !map.GetString("info-name", name))
        return false;
    std::copy(hash.begin(), hash.end(), out.infoHash.begin());
    out.pieceLength = int32_t(pieceLength);
    for (int i = 0;; ++i) {
        const std::string prefix = "info-files-" + std::to_string(i) + "-path-";
        std::string part, file = name;
        if (!map.GetString(prefix + "0", part)) break;
        for (int j = 0; map.GetString(prefix + std::to_string(j), part); ++j) file += "/" + part;
        out.files.push_back(file);
    }
    return !out.files.empty();
}

}  // namespace e2e
