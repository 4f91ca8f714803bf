// Two real processes on one profile: the instance peer program started by
// the test, with its own XDG_RUNTIME_DIR and HALVERN_HOME.
// ctest-timeout: 120
#include "shell/instance_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::CEnvGuard;
using testsupport::CTempDir;

// Each test gets its own runtime folder, profile and file folder, and the peers inherit them
// through the environment. m_pids holds the processes that have been started and not yet reaped.
class InstanceServiceTest : public ::testing::Test {
protected:
    InstanceServiceTest() {
        chmod(m_runtime.Path().c_str(), 0700);
        m_env.Set("XDG_RUNTIME_DIR", m_runtime.Path().c_str());
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        // Clears a token the test run itself may have inherited; otherwise the request lines that
        // are expected to end in "token=" would not match.
        m_env.Set("XDG_ACTIVATION_TOKEN", nullptr);
    }
    // Peers that are still running are killed and reaped here, before the members are destroyed,
    // so no process is left using the temporary folders when they go.
    ~InstanceServiceTest() override {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    static std::string Peer() {
        const char* bin = getenv("HALVERN_BINARY_DIR");
        return std::string(bin ? bin : ".") + "/tests/shell/shell_instance_peer";
    }
    // Options go before the "--" and the handed-over arguments after it. The child takes its
    // environment from the moment of the fork, so a test can set a variable for one start and
    // change it right after.
    pid_t Start(const std::vector<std::string>& options, const std::vector<std::string>& args = {},
                const std::string& cwd = "/", const std::string& errFile = "") {
        std::vector<std::string> all{Peer()};
        all.insert(all.end(), options.begin(), options.end());
        all.push_back("--");
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = fork();
        // The child leaves through _exit on each failure, with codes apart from the peer's own 0,
        // 1 and 2: 126 for the folder, 125 for the redirected stderr, 127 for the exec. A failed
        // set-up therefore can't pass for a result of the service.
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (!errFile.empty()) {
                const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || dup2(fd, 2) < 0) _exit(125);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        m_pids.push_back(pid);
        return pid;
    }
    // The exit code, or -1 when it did not end in time.
    int WaitExit(pid_t pid, int ms = 20000) {
        // Time is counted in sleeps of 10 ms, so the default of 20000 means 2000 tries and the
        // real wait is somewhat longer.
        for (int waited = 0; waited < ms; waited += 10) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the number may be given to another process, so it must leave the
                // list before the destructor sends its SIGKILL.
                m_pids.erase(std::find(m_pids.begin(), m_pids.end(), pid));
                // A process ended by a signal gives 128 plus the signal's number, so SIGKILL (9)
                // reads as 137 and can't be mistaken for a clean 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::vector<std::string> Events() const {
        std::string text;
        ReadFileToString(m_home / "events", text);
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The whole line must match, so a wrong token, folder or copy shows up as a wait that runs
    // out, not as a differing value.
    bool WaitEvent(const std::string& line, int ms = 20000) const {
        for (int waited = 0; waited < ms; waited += 10) {
            for (const std::string& e : Events()) {
                if (e == line) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> Requests() const {
        std::vector<std::string> out;
        for (const std::string& e : Events()) {
            // The search starts at 8, the length of "request ", and so finds the blank after the
            // process number. In "request 41 file=a" that blank is at 10, and the result is
            // "file=a".
            if (e.rfind("request ", 0) == 0) out.push_back(e.substr(e.find(' ', 8) + 1));
        }
        return out;
    }
    // Never two engines between their start and their stop.
    void ExpectOneEngineAtATime() const {
        // An engine counts from its engine-start line until its exit line, so the shutdown delay
        // after engine-stop is covered too. A killed peer writes no exit line and stays counted,
        // which makes this check unfit for a test that starts another engine after a kill.
        int running = 0;
        for (const std::string& e : Events()) {
            if (e.rfind("engine-start ", 0) == 0) ++running;
            if (e.rfind("exit ", 0) == 0) --running;
            EXPECT_LE(running, 1) << e;
        }
    }
    std::string Listening(pid_t pid) const { return "listening " + std::to_string(pid); }
    std::string SocketPath() const { return InstanceSocketPath(m_home.Path()); }

    CTempDir m_runtime{"halvern-run"};
    CTempDir m_home{"halvern-home"};
    CTempDir m_files{"halvern-files"};
    CEnvGuard m_env;
    std::vector<pid_t> m_pids;
};

TEST_F(InstanceServiceTest, RelativePathFromAnotherFolderIsAddedOnce) {
    const pid_t first = Start({});
    ASSERT_TRUE(WaitEvent(Listening(first)));
    fs::create_directories(m_files / "sub dir");
    ASSERT_TRUE(WriteStringToFile(m_files / "sub dir/x.torrent", "d4:infoe"));

    m_env.Set("XDG_ACTIVATION_TOKEN", "token-1");
    // Exit code 0 means handed over here: a peer that became the first would go on running until
    // SIGTERM. The bare file name must reach the first instance joined to the sender's folder,
    // although the first runs in "/".
    EXPECT_EQ(WaitExit(Start({}, {"x.torrent"}, m_files / "sub dir")), 0);
    // The sender is gone by now; the request still runs, once.
    ASSERT_TRUE(WaitEvent("request " + std::to_string(first) + " file=" + (m_files / "sub dir") +
                          "/x.torrent folder=" + (m_files / "sub dir") +
                          " copy=d4:infoe token=token-1"));
    m_env.Set("XDG_ACTIVATION_TOKEN", nullptr);
    // A start without arguments is handed over as well, and arrives as a request with each field
    // empty.
    EXPECT_EQ(WaitExit(Start({}, {})), 0);
    ASSERT_TRUE(WaitEvent("request " + std::to_string(first) + " file= folder= copy= token="));
    EXPECT_EQ(Requests().size(), 2u);
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first), 0);
    // An orderly stop removes the socket file, unlike the kill in StaleSocketAfterAKillIsReplaced.
    EXPECT_FALSE(fs::exists(SocketPath()));
}

TEST_F(InstanceServiceTest, TorrentIsReadFromTheCopyWhenItsFolderIsGone) {
    // The sender gets its answer before the request is handled. The 800 ms leave time to delete
    // the folder while the handler still sleeps, so the bytes it reports can't come from the
    // original path.
    const pid_t first = Start({"--handle-delay-ms", "800"});
    ASSERT_TRUE(WaitEvent(Listening(first)));
    fs::create_directories(m_files / "gone");
    ASSERT_TRUE(WriteStringToFile(m_files / "gone/y.torrent", "bytes"));
    EXPECT_EQ(WaitExit(Start({}, {m_files / "gone/y.torrent"})), 0);
    fs::remove_all(m_files / "gone");
    EXPECT_TRUE(WaitEvent("request " + std::to_string(first) + " file=" + (m_files / "gone") +
                          "/y.torrent folder=" + (m_files / "gone") + " copy=bytes token="));
}

// The running instance cannot write its temporary folder (/proc takes no
// file, not even from root): the bytes it read are added all the same.
TEST_F(InstanceServiceTest, AnUnwritableTemporaryFolderLosesNoHandOver) {
    m_env.Set("TMPDIR", "/proc");
    const pid_t first = Start({});
    // The first peer already has its own copy of the environment, so only that one runs with the
    // unwritable folder.
    m_env.Set("TMPDIR", nullptr);
    ASSERT_TRUE(WaitEvent(Listening(first)));
    ASSERT_TRUE(WriteStringToFile(m_files / "t.torrent", "kept"));
    EXPECT_EQ(WaitExit(Start({}, {m_files / "t.torrent"})), 0);
    EXPECT_TRUE(WaitEvent("request " + std::to_string(first) + " file=" + (m_files / "t.torrent") +
                          " folder=" + m_files.Path() + " copy=kept token="));
    // The stand-in copy goes once the request is handled.
    for (const auto& entry : fs::directory_iterator(m_home.Path())) {
        // rfind with position 0 looks only at the start of the name, so npos means that the name
        // does not begin with "handover-".
        EXPECT_EQ(entry.path().filename().string().rfind("handover-", 0), std::string::npos)
            << entry.path();
    }
}

// A file the running instance cannot read is refused with the reason, which
// the second start prints and ends on with a failure.
TEST_F(InstanceServiceTest, AnUnreadableFileIsRefusedWithTheReason) {
    const pid_t first = Start({});
    ASSERT_TRUE(WaitEvent(Listening(first)));
    // Opening a FIFO that has no writer would normally block a reader, so this case also shows
    // that the running instance answers instead of hanging on it.
    ASSERT_EQ(mkfifo((m_files / "fifo.torrent").c_str(), 0600), 0);
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"missing.torrent", "(No such file or directory)"},
        {"fifo.torrent", "(not a regular file)"},
    };
    for (const auto& c : cases) {
        const std::string file = m_files / c.name;
        const std::string reason = "Can't open torrent file: " + file + " " + c.reason;
        const std::string err = m_files / (c.name + ".err");
        const pid_t second = Start({}, {file}, "/", err);
        EXPECT_EQ(WaitExit(second), 1) << c.name;
        // The event carries the second process's number because the sender writes it: the reason
        // travels back over the socket and comes out of Refusal(). The same text must be on its
        // stderr, after the "halvern: " prefix.
        EXPECT_TRUE(WaitEvent("refused " + std::to_string(second) + " " + reason));
        std::string printed;
        ReadFileToString(err, printed);
        EXPECT_EQ(printed, "halvern: " + reason + "\n");
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(InstanceServiceTest, StaleSocketAfterAKillIsReplaced) {
    const pid_t first = Start({});
    ASSERT_TRUE(WaitEvent(Listening(first)));
    kill(first, SIGKILL);
    WaitExit(first);
    // SIGKILL leaves no chance to clean up, so the file stays without a listener behind it. The
    // next start must become the first in spite of that file, and then take a hand-over through
    // the same path.
    ASSERT_TRUE(fs::exists(SocketPath()));  // left behind

    const pid_t next = Start({});
    ASSERT_TRUE(WaitEvent(Listening(next)));
    ASSERT_TRUE(WriteStringToFile(m_files / "a.torrent", "a"));
    EXPECT_EQ(WaitExit(Start({}, {m_files / "a.torrent"})), 0);
    EXPECT_TRUE(WaitEvent("request " + std::to_string(next) + " file=" + (m_files / "a.torrent") +
                          " folder=" + m_files.Path() + " copy=a token="));
}

TEST_F(InstanceServiceTest, StartsDuringStartUpAndShutdownNeverMakeTwoEngines) {
    // Both delays open a window of 1500 ms in which the first has the profile but takes no
    // hand-over: one before it listens, one after it has stopped listening.
    const pid_t first = Start({"--startup-ms", "1500", "--shutdown-ms", "1500"});
    ASSERT_TRUE(WaitEvent("engine-start " + std::to_string(first)));
    // The first holds the lock but does not answer yet: the second waits.
    ASSERT_TRUE(WriteStringToFile(m_files / "b.torrent", "b"));
    const pid_t during = Start({}, {m_files / "b.torrent"});
    EXPECT_EQ(WaitExit(during), 0);
    // Handed over is not yet handled: the first runs it once its start-up is done.
    const std::string request =
        "file=" + (m_files / "b.torrent") + " folder=" + m_files.Path() + " copy=b token=";
    ASSERT_TRUE(WaitEvent("request " + std::to_string(first) + " " + request));
    // The whole list is compared, so a request that was sent again while the second waited would
    // fail here.
    EXPECT_EQ(Requests(), std::vector<std::string>{request});

    kill(first, SIGTERM);
    // Waiting for engine-stop puts the next start inside the shutdown delay. It can't hand over to
    // a peer that no longer listens, so it has to become the first once that peer is gone.
    ASSERT_TRUE(WaitEvent("engine-stop " + std::to_string(first)));
    // The first is shutting down: the next start waits for it, then runs alone.
    const pid_t after = Start({});
    ASSERT_TRUE(WaitEvent(Listening(after)));
    EXPECT_EQ(WaitExit(first), 0);
    // In the events file the first's exit line must come before the other's engine-start; the
    // reverse order would bring the count to 2.
    ExpectOneEngineAtATime();
    kill(after, SIGTERM);
    EXPECT_EQ(WaitExit(after), 0);
}

TEST_F(InstanceServiceTest, NoAnswerWhileTheLockIsHeldGivesUp) {
    // Its start-up outlasts the test (it is killed at the end), so the second
    // meets no answer however slow it is to start.
    const pid_t first = Start({"--startup-ms", "60000"});
    ASSERT_TRUE(WaitEvent("engine-start " + std::to_string(first)));
    // The second ends with 1 after its 500 ms. Had it taken the profile for itself, it would run
    // on and WaitExit would return -1.
    EXPECT_EQ(WaitExit(Start({"--give-up-ms", "500"}, {"/c.torrent"})), 1);
    ExpectOneEngineAtATime();
}

TEST_F(InstanceServiceTest, AnotherProgramOnTheProfileIsNamedAtOnce) {
    // The headless host holds the lock but takes no hand-overs.
    const pid_t host = Start({"--program", "halvern-headless"});
    ASSERT_TRUE(WaitEvent(Listening(host)));
    // Within the wait's bound, not after the give-up time of 180 s.
    const pid_t second = Start({}, {"/e.torrent"});
    // WaitExit's default of 20 s is the bound here, so falling back to the long wait would give -1
    // instead of 1.
    EXPECT_EQ(WaitExit(second), 1);
    // The first number is the holder's, from Holder().Describe(); the last is that of the peer
    // that was turned away.
    EXPECT_TRUE(WaitEvent("held-by halvern-headless (process " + std::to_string(host) + ") " +
                          std::to_string(second)));
    EXPECT_TRUE(Requests().empty());
    ExpectOneEngineAtATime();
}

TEST_F(InstanceServiceTest, AnotherUserIsRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const pid_t first = Start({});
    ASSERT_TRUE(WaitEvent(Listening(first)));
    // Open the folders so that only the peer check stands in the way.
    chmod(m_runtime.Path().c_str(), 0755);
    chmod((m_runtime / "halvern").c_str(), 0777);
    chmod(SocketPath().c_str(), 0777);
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first, since a process that has given up root may no longer
        // change it. The code 3 keeps a failed switch from looking like a refusal.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        HandOverRequest r{"/", "", {"halvern", "/etc/passwd"}};
        // The result is turned round: 0 means that the request was not taken. _exit matters
        // because this child is a fork of the test itself, and a normal return would run the
        // fixture's destructor, which kills the first peer and removes the folders.
        _exit(SendHandOver(SocketPath(), r, 3000) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the request of another user was taken";
    EXPECT_TRUE(Requests().empty());
}

// A raw client: connects, sends bytes, returns what came back before the close
// ("" for none); "timeout" when nothing happened within ms.
std::string RawExchange(const std::string& path, const std::string& bytes, int ms) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and at most one byte less than the field is copied, so the path is
    // ended by a zero even when it is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "no connect";
    }
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The limit is split into seconds and microseconds: 5000 ms gives 5 and 0, 300 ms gives 0 and
    // 300000. It holds for each recv, not for the exchange as a whole.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[64];
    for (;;) {
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
            got.append(buf, size_t(r));
            continue;
        }
        // A time-out replaces what had been received. An orderly close (0) or another error, such
        // as a reset, leaves the bytes so far, so a client that is dropped without an answer gives
        // "".
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) got = "timeout";
        break;
    }
    close(fd);
    return got;
}

TEST_F(InstanceServiceTest, OversizedAndSilentClientsAreDropped) {
    // The deadline of 300 ms is far below the 5000 ms that the raw client waits, so a silent
    // client sees the close and not its own "timeout".
    const pid_t first = Start({"--read-deadline-ms", "300"});
    ASSERT_TRUE(WaitEvent(Listening(first)));
    // A length past the bound: dropped at once.
    std::string huge = {'\0', '\x01', '\0', '\x01'};
    // The length is four bytes, high byte first: 0, 1, 0, 1 make 65537. More bytes than that
    // follow, so the peer has no reason to wait for the rest of the frame.
    huge += std::string(70000, 'a');
    EXPECT_EQ(RawExchange(SocketPath(), huge, 5000), "");
    // A frame whose fields are not ended, and a folder that is not absolute.
    EXPECT_EQ(RawExchange(SocketPath(), std::string("\0\0\0\3abc", 7), 5000), "");
    HandOverRequest relative{"here", "", {"halvern", "x"}};
    const std::string payload = EncodeHandOver(relative);
    // The three zero bytes need their count spelled out, since a plain literal would end at the
    // first. The one byte left for the length is enough because this payload is far shorter than
    // 128 bytes.
    EXPECT_EQ(
        RawExchange(SocketPath(), std::string("\0\0\0", 3) + char(payload.size()) + payload, 5000),
        "");
    // Silent: dropped at the deadline, not kept.
    EXPECT_EQ(RawExchange(SocketPath(), "", 5000), "");
    EXPECT_EQ(RawExchange(SocketPath(), "\0\0", 5000), "");
    // Still serving.
    ASSERT_TRUE(WriteStringToFile(m_files / "d.torrent", "d"));
    EXPECT_TRUE(SendHandOver(SocketPath(), {"/", "", {"halvern", m_files / "d.torrent"}}, 5000));
    EXPECT_TRUE(WaitEvent("request " + std::to_string(first) + " file=" + (m_files / "d.torrent") +
                          " folder=" + m_files.Path() + " copy=d token="));
    // The one request is the good one; none of the dropped clients added another.
    EXPECT_EQ(Requests().size(), 1u);
}

TEST(HandOverFrameTest, RoundTrip) {
    // Blanks inside a field and an empty last argument have to survive, so the frame can't be
    // split at blanks or lose an empty field.
    HandOverRequest r{"/w d", "tok", {"halvern", "-s", "a b.torrent", ""}};
    HandOverRequest back;
    ASSERT_TRUE(DecodeHandOver(EncodeHandOver(r), back));
    EXPECT_EQ(back.workingFolder, r.workingFolder);
    EXPECT_EQ(back.activationToken, r.activationToken);
    EXPECT_EQ(back.args, r.args);
    // The bytes hold a folder "/" and a token "t", each ended by a zero, and no argument after
    // them. A request needs at least the program's name in args.
    EXPECT_FALSE(DecodeHandOver(std::string("/\0t\0", 4), back));  // no program
}

TEST(InstanceSocketFolderTest, ALinkOrAnOpenFolderIsNotUsed) {
    CTempDir dir{"halvern-rt"};
    CEnvGuard env;
    env.Set("XDG_RUNTIME_DIR", dir.Path().c_str());
    CTempDir elsewhere{"halvern-else"};
    // The link leads to a folder of the same user and is still turned down; what counts is that
    // the entry itself is a link.
    fs::create_directory_symlink(elsewhere.Path(), dir / "halvern");
    EXPECT_NE(InstanceSocketFolder(), dir / "halvern");
    fs::remove(dir / "halvern");
    fs::create_directory(dir / "halvern");
    // The mode is set with chmod because the one given at creation passes through the umask. Only
    // the mode differs between this folder and the one accepted below.
    chmod((dir / "halvern").c_str(), 0777);
    EXPECT_NE(InstanceSocketFolder(), dir / "halvern");
    chmod((dir / "halvern").c_str(), 0700);
    EXPECT_EQ(InstanceSocketFolder(), dir / "halvern");
}

}  // namespace

namespace {

TEST(InstanceStartTest, AProfileWithoutALockFileGivesUpAtOnce) {
    CTempDir runtime{"halvern-rt"};
    CEnvGuard env;
    env.Set("XDG_RUNTIME_DIR", runtime.Path().c_str());
    platform::CEventLoop loop;
    // The profile's folder does not exist, so no lock file can be made in it and there is no
    // holder to wait for.
    CInstanceService service(loop, "/nonexistent/profile");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(service.Start({"/", "", {"halvern"}}, 60000),
              CInstanceService::StartResult::kNoAnswer);
    // 30 s is half of the give-up time: loose enough for a slow machine, yet a start that waited
    // for an answer would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30))
        << "hang guard: it waited for the 60 s answer";
    // After a start that did not make this service the first, Listen reports false.
    EXPECT_FALSE(service.Listen({}));
}

}  // namespace
