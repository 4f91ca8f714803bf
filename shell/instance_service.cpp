/*
 * Keeps one running instance for each profile folder and passes a later start's command line to it
 * over a Unix socket. Start either takes the lock or sends its request to the holder with
 * SendHandOver; the instance that got the lock then calls Listen. From there OnAccept admits a
 * client, OnClientReadable collects one length-prefixed frame and ServeFrame decodes it, copies a
 * named torrent, answers and posts the request to the loop. Clients live in m_clients under an id,
 * and DropClient is the one place that closes them.
 */
#include "shell/instance_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/engine_log.h"
#include "core/paths.h"
#include "engine/task.h"

namespace {

constexpr char kAck = 0x06;
constexpr char kRefuse = 0x15;
constexpr size_t kMaxRefusalBytes = 4096;

// The monotonic clock keeps deadlines right when the system time is changed.
uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// A real folder of ours that nobody else may enter; made when missing.
bool UsableFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder is turned down as well. The
    // mode check allows no bits for group or others: 0700 passes, 0750 leaves 050 and fails.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that memset has put there. With Linux's
    // 108 bytes, 107 characters are the longest path that fits.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

// Waits for fd to become ready for events until the deadline; false on time-out.
bool WaitFor(int fd, short events, uint64_t deadline) {
    for (;;) {
        const uint64_t now = NowMs();
        if (now >= deadline) return false;
        pollfd p{fd, events, 0};
        // The remaining time is worked out anew on each turn, so a signal does not lengthen the
        // wait. A positive result can also mean an error or a hang-up, which the caller's next
        // call on fd then reports.
        const int r = poll(&p, 1, int(deadline - now));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

// Each field ends with a zero byte, which neither a path nor a command line argument can contain.
// The order of folder, token and arguments is the one DecodeHandOver expects.
std::string EncodeHandOver(const HandOverRequest& request) {
    std::string payload;
    auto add = [&](const std::string& field) {
        payload += field;
        payload += '\0';
    };
    add(request.workingFolder);
    add(request.activationToken);
    for (const std::string& a : request.args) add(a);
    return payload;
}

// Reverses EncodeHandOver: "/home/u", an empty token and "a.torrent", each ended by a zero byte,
// give three fields. Fewer than three are refused, so a request needs at least one argument. The
// request is written to only after all checks have passed.
bool DecodeHandOver(const std::string& payload, HandOverRequest& request) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < payload.size()) {
        const size_t end = payload.find('\0', pos);
        if (end == std::string::npos) return false;  // every field is ended
        fields.push_back(payload.substr(pos, end - pos));
        pos = end + 1;
    }
    // The folder must be absolute: relative names are made full against it.
    if (fields.size() < 3 || fields[0].empty() || fields[0][0] != '/') return false;
    request.workingFolder = fields[0];
    request.activationToken = fields[1];
    request.args.assign(fields.begin() + 2, fields.end());
    return true;
}

// Both starts have to arrive at the same folder to meet. An empty result means that neither place
// can be used.
std::string InstanceSocketFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        const std::string folder = StripTrailingSlash(runtime) + "/halvern";
        if (UsableFolder(folder)) return folder;
    }
    const std::string folder = "/tmp/halvern-" + std::to_string(getuid());
    return UsableFolder(folder) ? folder : std::string();
}

// The folder's exact spelling is hashed, so sender and listener must use the same string. The name
// adds 26 characters to the folder, which fits the buffer of 40.
std::string InstanceSocketPath(const std::string& profileFolder) {
    const std::string folder = InstanceSocketFolder();
    if (folder.empty()) return {};
    // FNV-1a: stable across builds, short enough for a socket name.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : profileFolder) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/instance-%016llx", static_cast<unsigned long long>(hash));
    return folder + name;
}

// One deadline covers connecting, sending and waiting for the answer. False with an empty refusal
// means that no valid answer came; false with a text means that the holder said no.
bool SendHandOver(const std::string& socketPath, const HandOverRequest& request, int timeoutMs,
                  std::string* refusal) {
    if (refusal) refusal->clear();
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) return false;
    const std::string payload = EncodeHandOver(request);
    if (payload.size() > kMaxFrameBytes) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const uint64_t deadline = NowMs() + uint64_t(timeoutMs);
    bool ok = false;
    // The loop runs once; it lets a failed step break out to the single close below.
    do {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINPROGRESS && errno != EAGAIN) break;
            if (!WaitFor(fd, POLLOUT, deadline)) break;
            // A writable socket only shows that the connection attempt is over; SO_ERROR tells
            // whether it succeeded.
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) break;
        }
        const uint32_t n = uint32_t(payload.size());
        // The length goes first, high byte first: a payload of 300 bytes starts with 0, 0, 1, 44.
        // OnClientReadable reads it back in the same order.
        std::string frame = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        frame += payload;
        size_t sent = 0;
        while (sent < frame.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the process. A short send moves sent forward and the rest follows.
            const ssize_t w = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (w > 0) {
                sent += size_t(w);
            } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!WaitFor(fd, POLLOUT, deadline)) break;
            } else {
                break;
            }
        }
        // The breaks in the loop above leave only that loop, so an incomplete frame is caught
        // here.
        if (sent < frame.size()) break;
        std::string answer;
        while (WaitFor(fd, POLLIN, deadline)) {
            char chunk[512];
            const ssize_t r = recv(fd, chunk, sizeof chunk, 0);
            if (r > 0) {
                answer.append(chunk, size_t(r));
                // A refusal's reason runs to the close; an acknowledgement is all.
                if (answer[0] == kAck || answer.size() > kMaxRefusalBytes) break;
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
        ok = !answer.empty() && answer[0] == kAck;
        // Start tells a refusal from silence by this text being non-empty, which is why an answer
        // without a reason becomes "refused".
        if (!answer.empty() && answer[0] == kRefuse && refusal) {
            *refusal = answer.size() > 1 ? answer.substr(1, kMaxRefusalBytes) : "refused";
        }
    } while (false);
    close(fd);
    return ok;
}

// The lock is built from the member because the parameter has been moved from by then;
// m_profileFolder must therefore be declared before m_lock.
CInstanceService::CInstanceService(platform::CEventLoop& loop, std::string profileFolder,
                                   std::string program)
    : m_loop(loop),
      m_profileFolder(std::move(profileFolder)),
      m_program(std::move(program)),
      m_lock(m_profileFolder) {
    m_socketPath = InstanceSocketPath(m_profileFolder);
}

CInstanceService::~CInstanceService() {
    *m_alive = false;
    StopListening();
}

// Tries the lock and then the holder in turn, so a start can still become the first when the
// holder exits meanwhile. The lock stays taken only for kFirst. The time limit is tested after an
// attempt, so a giveUpMs of 0 still tries once.
CInstanceService::StartResult CInstanceService::Start(const HandOverRequest& own, int giveUpMs) {
    const uint64_t giveUp = NowMs() + uint64_t(giveUpMs);
    int backOffMs = 50;
    bool logged = false;
    for (;;) {
        const CInstanceLock::Result taken = m_lock.TryTake(m_program);
        // Without the lock file no instance can ever be sure it is alone.
        if (taken == CInstanceLock::Result::kNoLockFile) {
            std::fprintf(stderr, "halvern: cannot open %s: %s\n", m_lock.Path().c_str(),
                         std::strerror(errno));
            return StartResult::kNoAnswer;
        }
        if (taken == CInstanceLock::Result::kTaken) return StartResult::kFirst;
        m_holder = m_lock.Holder();
        // Only a program of our own kind listens for hand-overs; waiting for
        // another one, or without a socket to reach the holder, is in vain.
        if (!m_holder.program.empty() && m_holder.program != m_program) {
            m_lock.Release();
            return StartResult::kHeldByOther;
        }
        if (m_socketPath.empty()) {
            m_lock.Release();
            return StartResult::kNoSocket;
        }
        if (SendHandOver(m_socketPath, own, kAckTimeoutMs, &m_refusal)) {
            m_lock.Release();
            return StartResult::kHandedOver;
        }
        // Refused is an answer: asking again would meet the same file.
        if (!m_refusal.empty()) {
            std::fprintf(stderr, "halvern: %s\n", m_refusal.c_str());
            m_lock.Release();
            return StartResult::kRefused;
        }
        if (NowMs() >= giveUp) break;
        if (!logged) {
            std::fprintf(stderr, "halvern: another instance holds %s; waiting for it\n",
                         m_lock.Path().c_str());
            logged = true;
        }
        // The pauses double from 50 ms: 50, 100, 200 and so on to 1600, then 2000 each time.
        usleep(useconds_t(backOffMs) * 1000);
        backOffMs = std::min(backOffMs * 2, 2000);
    }
    m_lock.Release();
    return StartResult::kNoAnswer;
}

// Works only after Start has returned kFirst, since removing the old socket file relies on holding
// the lock. A second call closes the first socket and its clients before it opens a new one.
bool CInstanceService::Listen(HandOverHandler handler) {
    if (!m_lock.IsTaken()) return false;
    if (m_socketPath.empty()) {
        AppendEngineLog(
            "No usable folder for the instance socket ($XDG_RUNTIME_DIR/halvern, /tmp/halvern-" +
            std::to_string(getuid()) + "): other starts cannot hand their requests over.");
        return false;
    }
    StopListening();
    sockaddr_un address{};
    if (!FillAddress(m_socketPath, address)) {
        AppendEngineLog("The instance socket's path is too long: " + m_socketPath);
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        AppendEngineLog(std::string("Cannot make the instance socket: ") + std::strerror(errno));
        return false;
    }
    // We hold the lock: whatever is there was left by an instance that died.
    unlink(m_socketPath.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        AppendEngineLog("Cannot listen for other starts on " + m_socketPath + ": " +
                        std::strerror(errno));
        close(fd);
        return false;
    }
    // The mode bind gives the file depends on the umask, so it is set explicitly to the owner
    // alone.
    chmod(m_socketPath.c_str(), 0600);
    m_listenFd = fd;
    m_handler = std::move(handler);
    m_listenWatch = m_loop.WatchReadable(fd, [this] { OnAccept(); });
    return true;
}

// Clients are dropped even when no socket is listening. The watch is removed before the close,
// because the descriptor's number can be reused at once.
void CInstanceService::StopListening() {
    while (!m_clients.empty()) DropClient(m_clients.begin()->first);
    if (m_listenFd < 0) return;
    m_loop.Unwatch(m_listenWatch);
    close(m_listenFd);
    m_listenFd = -1;
    unlink(m_socketPath.c_str());
}

void CInstanceService::OnAccept() {
    // Several starts may be waiting behind one wake-up, so connections are taken until accept4 has
    // no more to give.
    for (;;) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            AppendEngineLog("Refused a start request of user " + std::to_string(cred.uid) + ".");
            close(fd);
            continue;
        }
        // The callbacks carry this id rather than the descriptor or a reference: a late one then
        // finds no entry and does nothing.
        const uint64_t id = m_nextClient++;
        Client& c = m_clients[id];
        c.fd = fd;
        c.watch = m_loop.WatchReadable(fd, [this, id] { OnClientReadable(id); });
        // A client that has not sent its whole frame by then is dropped, so it cannot stay open
        // for ever.
        c.deadline = m_loop.SetSingleShot(m_readDeadlineMs, [this, id] {
            auto it = m_clients.find(id);
            // The timer has just fired; zero keeps DropClient from stopping it again.
            if (it != m_clients.end()) it->second.deadline = 0;
            DropClient(id);
        });
    }
}

// An unknown id is ignored, so dropping a client twice does no harm. References into its entry are
// dead afterwards.
void CInstanceService::DropClient(uint64_t id) {
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    m_loop.Unwatch(it->second.watch);
    if (it->second.deadline) m_loop.StopTimer(it->second.deadline);
    close(it->second.fd);
    m_clients.erase(it);
}

void CInstanceService::OnClientReadable(uint64_t id) {
    auto it = m_clients.find(id);
    if (it == m_clients.end()) return;
    Client& c = it->second;
    char chunk[8192];
    for (;;) {
        const ssize_t r = recv(c.fd, chunk, sizeof chunk, 0);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;  // more to come
        if (r <= 0) break;  // closed or failed before a whole frame
        c.buffer.append(chunk, size_t(r));
        if (c.buffer.size() < 4) continue;
        const auto* b = reinterpret_cast<const unsigned char*>(c.buffer.data());
        const size_t n = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
        // One connection carries exactly one frame. With a header of 0, 0, 1, 2 the payload is 258
        // bytes, so the buffer must end at 262; more than that drops the client.
        if (n > kMaxFrameBytes || c.buffer.size() > 4 + n) break;
        if (c.buffer.size() == 4 + n) {
            // ServeFrame drops the client, which leaves c dangling, so the function must return
            // without touching it.
            ServeFrame(id, c.buffer.substr(4));
            return;
        }
    }
    DropClient(id);
}

// The id must still be in m_clients, as the index operator would add an entry for an unknown one.
// The close that follows marks the end of a refusal's reason for the sender.
void CInstanceService::Answer(uint64_t id, const std::string& answer) {
    // A few bytes into an empty socket buffer: the send does not block.
    send(m_clients[id].fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    DropClient(id);
}

bool CInstanceService::ReadNamedTorrent(const std::string& file, std::string& bytes,
                                        std::string& reason) {
    platform::ReadRefusal why = platform::ReadRefusal::kNone;
    if (ReadFileToString(file, bytes, size_t(CTask::kMaxTorrentFileSize) - 1, &why)) return true;
    // Saved at once, since building the messages may change errno. A folder is not a regular file
    // either, but EISDIR sends it to the last branch for the system's own wording.
    const int error = errno;
    if (why == platform::ReadRefusal::kTooLarge) {
        reason = "Torrent file too large: " + file;
    } else if (why == platform::ReadRefusal::kNotRegular && error != EISDIR) {
        reason = "Can't open torrent file: " + file + " (" + platform::ReadRefusalText(why) + ")";
    } else {
        reason = "Can't open torrent file: " + file + " (" + std::strerror(error) + ")";
    }
    return false;
}

// Tries the temporary folder, then the profile folder. On success the caller owns the file named
// in copy and must delete it; on failure copy is empty and reason names both causes.
bool CInstanceService::KeepCopy(const std::string& file, const std::string& bytes,
                                std::string& copy, std::string& reason) {
    copy = MakeTempFileName();
    if (!copy.empty() && WriteStringToFile(copy, bytes)) return true;
    const std::string why = std::strerror(errno);
    if (!copy.empty()) DeleteFileSafe(copy);
    // The bytes are read: a temporary folder we cannot write to must not
    // lose them. The profile folder holds the task's own copy later anyway.
    std::vector<char> name;
    const std::string templ = JoinPath(m_profileFolder, "handover-XXXXXX.tmp");
    name.assign(templ.begin(), templ.end());
    name.push_back('\0');
    // The 4 is the length of ".tmp", which follows the six X that mkstemps replaces in the buffer.
    // The file is created here to claim the name, then closed and written through its path.
    const int fd = mkstemps(name.data(), 4);
    std::string profileWhy = std::strerror(errno);
    if (fd >= 0) {
        close(fd);
        copy = name.data();
        if (WriteStringToFile(copy, bytes)) {
            AppendEngineLog("No temporary copy of " + file + " could be made (" + why +
                            "); it is added from a copy in the profile folder.");
            return true;
        }
        profileWhy = std::strerror(errno);
        DeleteFileSafe(copy);
    }
    copy.clear();
    reason = file + " was read, but no copy of it can be kept: the temporary folder (" + why +
             ") and the profile folder (" + profileWhy + ") cannot be written.";
    return false;
}

// The copy is made before the acknowledgement, so the sender hears yes only once the bytes are
// kept. A frame that cannot be decoded gets no answer, just the close, which Start treats as
// silence and tries again.
void CInstanceService::ServeFrame(uint64_t id, const std::string& payload) {
    HandOverRequest request;
    if (!DecodeHandOver(payload, request)) {
        DropClient(id);
        return;
    }
    const CommandLineRequest parsed = ParseCommandLine(request.args, request.workingFolder);
    std::string copy;
    // Only a regular file of torrent size is copied: a FIFO, a device or a
    // huge file named on the command line would stall the program here.
    // The program adds the copy and nothing else.
    if (!parsed.make && !parsed.file.empty()) {
        std::string bytes;
        std::string reason;
        if (!ReadNamedTorrent(parsed.file, bytes, reason) ||
            !KeepCopy(parsed.file, bytes, copy, reason)) {
            AppendEngineLog("Cannot take the file another start named: " + reason);
            Answer(id, std::string(1, kRefuse) + reason);
            return;
        }
    }
    Answer(id, std::string(1, kAck));
    // The sender is free now; the request runs on its own turn of the loop.
    m_loop.Post([this, alive = m_alive, parsed, token = request.activationToken, copy] {
        if (*alive && m_handler) m_handler(parsed, token, copy);
        if (!copy.empty()) DeleteFileSafe(copy);
    });
}
