#pragma once
// One program per profile. The instance that holds the lock "instance.lock"
// in the profile folder runs the engine; while its engine exists it listens
// on a Unix socket (in $XDG_RUNTIME_DIR/halvern/, else /tmp/halvern-<uid>,
// named by a hash of the profile path). A second start sends its working
// folder, arguments and activation token as one frame, waits for the
// acknowledgement and ends. The running instance accepts frames only from
// its own user, reads each on the loop with a deadline, copies a named
// .torrent file (so it can be read even when the sender's folder is gone),
// acknowledges, and only then hands the request to the program. A named file
// it cannot read at all is refused instead, with the reason, which the
// second start tells its user.
//
// A start while the lock is held but nobody answers (the first instance is
// still starting or already shutting down) tries both again with back-off,
// so two engines never run on one profile. The headless host holds the same
// lock but takes no hand-overs: a start that finds another program named
// in the lock file, or has no socket folder to reach the holder through,
// gives up at once.
//
// Frame: a 4-byte big-endian length (at most kMaxFrameBytes), then the
// fields, each ended by a zero byte: working folder, activation token, the
// arguments (the program first). The acknowledgement is the one byte 0x06;
// a refusal is the byte 0x15 followed by the reason (UTF-8, up to the close).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/instance_lock.h"
#include "engine/command_line.h"
#include "platform/event_loop.h"

inline constexpr size_t kMaxFrameBytes = 64 * 1024;
// The name the desktop program writes into the lock file.
inline constexpr const char kDesktopProgramName[] = "halvern";

// What a start asks of the running instance.
struct HandOverRequest {
    std::string workingFolder;
    std::string activationToken;
    std::vector<std::string> args;  // the program first
};

// Frame payload of a request, and back; false for a malformed payload.
std::string EncodeHandOver(const HandOverRequest& request);
bool DecodeHandOver(const std::string& payload, HandOverRequest& request);

// The folder for the socket: made when missing, and used only when it is a
// real folder (not a link) of this user with no access for anyone else.
// Empty when neither place will do.
std::string InstanceSocketFolder();
// The socket's path for a profile folder.
std::string InstanceSocketPath(const std::string& profileFolder);

// One attempt: connect, send, wait for the answer. True when the running
// instance took the request; when it refused it, false with the reason in
// *refusal (left empty for no answer).
bool SendHandOver(const std::string& socketPath, const HandOverRequest& request, int timeoutMs,
                  std::string* refusal = nullptr);

// What the running instance hands the program for each request, after the
// acknowledgement: the request parsed against the sender's working folder,
// the sender's token, and the temporary copy of the named .torrent (empty
// when nothing was named; it is deleted when the call returns). The copy is
// made in the temporary folder, else in the profile folder.
using HandOverHandler =
    std::function<void(const CommandLineRequest& request, const std::string& activationToken,
                       const std::string& torrentCopy)>;

class CInstanceService {
public:
    // profileFolder: whose engine this instance guards; program: the name
    // written into the lock file, and the one whose holder takes hand-overs.
    CInstanceService(platform::CEventLoop& loop, std::string profileFolder,
                     std::string program = kDesktopProgramName);
    ~CInstanceService();
    CInstanceService(const CInstanceService&) = delete;
    CInstanceService& operator=(const CInstanceService&) = delete;

    enum class StartResult { kFirst, kHandedOver, kNoAnswer, kHeldByOther, kNoSocket, kRefused };
    // Takes the lock (kFirst), or hands own over to the instance that holds
    // it (kHandedOver). Tries again with back-off until giveUpMs have passed
    // (kNoAnswer; at once when the lock file cannot be opened). At once too
    // when another program holds the lock (kHeldByOther, see Holder) or
    // there is no socket to hand over through (kNoSocket), or when the
    // running instance refused the request (kRefused: the reason is in
    // Refusal and on standard error). Blocks; runs before the loop does.
    StartResult Start(const HandOverRequest& own, int giveUpMs = kGiveUpMs);
    // Who held the lock at the last start that did not get it.
    const InstanceHolder& Holder() const { return m_holder; }
    // Why the running instance refused the last start's request.
    const std::string& Refusal() const { return m_refusal; }

    // While the engine exists. Removes a socket file left by an instance
    // that died (only the lock holder may). False, with the reason logged,
    // when it cannot listen.
    bool Listen(HandOverHandler handler);
    void StopListening();
    bool IsListening() const { return m_listenFd >= 0; }

    const std::string& SocketPath() const { return m_socketPath; }
    // Another socket path than the profile's; empty as when no folder is
    // usable (tests).
    void UseSocketPath(std::string path) { m_socketPath = std::move(path); }
    // A client must send its whole frame within this time.
    void SetReadDeadlineMs(uint32_t ms) { m_readDeadlineMs = ms; }

    static constexpr int kGiveUpMs = 180000;
    static constexpr int kAckTimeoutMs = 10000;

private:
    struct Client {
        int fd = -1;
        platform::WatchId watch = 0;
        platform::TimerId deadline = 0;
        std::string buffer;
    };
    void OnAccept();
    void OnClientReadable(uint64_t id);
    void DropClient(uint64_t id);
    void ServeFrame(uint64_t id, const std::string& payload);
    void Answer(uint64_t id, const std::string& answer);
    // The named file's bytes, else why it cannot be read.
    static bool ReadNamedTorrent(const std::string& file, std::string& bytes, std::string& reason);
    // A copy of bytes the program can add from; false with the reason when
    // none can be written anywhere.
    bool KeepCopy(const std::string& file, const std::string& bytes, std::string& copy,
                  std::string& reason);

    platform::CEventLoop& m_loop;
    std::string m_profileFolder;
    std::string m_program;
    std::string m_socketPath;
    CInstanceLock m_lock;
    InstanceHolder m_holder;
    std::string m_refusal;
    int m_listenFd = -1;
    platform::WatchId m_listenWatch = 0;
    HandOverHandler m_handler;
    uint32_t m_readDeadlineMs = 5000;
    uint64_t m_nextClient = 1;
    std::map<uint64_t, Client> m_clients;
    // Cleared when the service goes, so posted work knows.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
