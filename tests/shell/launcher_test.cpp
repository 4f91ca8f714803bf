/*
 * Runs OpenUrl and OpenPath against a shell script that takes the place of xdg-open, and compares
 * what the script recorded with the address or path given. The call's result tells only whether
 * the opener was started; Recorded() then runs the event loop until the script's closing line is
 * in the file. A refused address is proved by its absence from that file. The last test puts in a
 * script that ends with status 3 and runs the loop until the error reaches a recording UI.
 */
#include "shell/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/paths.h"
#include "engine/headless_ui_services.h"
#include "platform/event_loop.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::CEnvGuard;
using testsupport::CTempDir;

// A stand-in xdg-open on PATH that writes each argument it got on a line of
// its own, then a line "end".
class LauncherTest : public ::testing::Test {
protected:
    LauncherTest() {
        const std::string bin = m_dir / "bin";
        mkdir(bin.c_str(), 0755);
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                   Record() + "'; done\necho end >> '" + Record() + "'\n";
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(WriteStringToFile(bin + "/xdg-open", script));
        chmod((bin + "/xdg-open").c_str(), 0755);
        m_env.Set("PATH", (bin + ":/usr/bin:/bin").c_str());
    }
    std::string Record() const { return m_dir / "record"; }
    // What the opener got, once it has ended (bounded).
    std::string Recorded() {
        std::string text;
        m_loop.RunUntil(
            [&] {
                // Seeing the file is not enough, as the script appends to it line by line; the
                // "end" line is written last.
                return ReadFileToString(Record(), text) && text.find("end\n") != std::string::npos;
            },
            5000);
        return text;
    }

    CTempDir m_dir{"halvern-launcher"};
    CEnvGuard m_env;
    platform::CEventLoop m_loop;
};

TEST_F(LauncherTest, AnAddressIsOneArgument) {
    const std::string address = "https://example.org/a b?$(touch /tmp/x)&c=`id`;d";
    // A blank is refused; the rest of the characters go through as they stand.
    EXPECT_EQ(OpenUrl(address, &m_loop), kOpenNoAssociation);
    // ${IFS} would give a shell its blank without one standing in the address. If a shell read any
    // of this, the recorded line would differ from the address.
    const std::string plain = "https://example.org/$(touch${IFS}/tmp/x)&c=`id`;d|e";
    EXPECT_EQ(OpenUrl(plain, &m_loop), kOpenSucceeded);
    EXPECT_EQ(Recorded(), plain + "\nend\n");
}

TEST_F(LauncherTest, OnlyWebAddressesAreOpened) {
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "-x", "--help", "HTTP:/x", "http://",
          "ftp://example.org/", "http:///etc", "http://a\nb", ""}) {
        // Among the refused are a scheme with one slash, an address without a host, one with a
        // line break and texts that xdg-open would read as options.
        EXPECT_EQ(OpenUrl(refused, &m_loop), kOpenNoAssociation) << refused;
    }
    EXPECT_TRUE(IsOpenableUrl("HTTP://Example.org/"));
    // Nothing was started for any of them.
    EXPECT_EQ(OpenUrl("http://example.org/", &m_loop), kOpenSucceeded);
    // The record holds one address and one "end", so none of the refused ones before it reached
    // the script.
    EXPECT_EQ(Recorded(), "http://example.org/\nend\n");
}

TEST_F(LauncherTest, PathsMustBeAbsolute) {
    EXPECT_EQ(OpenPath("-x", &m_loop), kOpenNoAssociation);
    EXPECT_EQ(OpenPath("relative/dir", &m_loop), kOpenNoAssociation);
    EXPECT_EQ(OpenPath(m_dir / "a folder", &m_loop), kOpenSucceeded);
    // The expected text is joined in one piece: the path with its blank on a single line, then the
    // closing line.
    EXPECT_EQ(Recorded(), m_dir / "a folder\nend\n");
}

TEST_F(LauncherTest, MissingOpenerIsReported) {
    m_env.Set("PATH", (m_dir / "none").c_str());
    EXPECT_EQ(OpenUrl("http://example.org/", &m_loop), kOpenFileNotFound);
    EXPECT_EQ(OpenFailureReason(kOpenFileNotFound), "The specified file was not found.");
    EXPECT_EQ(OpenFailureReason(26), "A sharing violation occurred. ");
    // A code without a text of its own is named by its number.
    EXPECT_EQ(OpenFailureReason(99), "Unknown Error (99) occurred.");
}

// An opener that starts and then fails (no browser) is told in a box that
// names the address.
TEST_F(LauncherTest, AnOpenerThatFailsIsToldWithTheAddress) {
    class CRecordingUi : public CHeadlessUiServices {
    public:
        void ShowMessage(const std::string& text, MessageKind kind) override {
            if (kind == MessageKind::kError) shown.push_back(text);
        }
        std::vector<std::string> shown;
    } ui;
    // The UI is set globally while ui is a local, so it is taken out again before the ASSERT below
    // can leave the function.
    SetUiServices(&ui);
    const std::string bin = m_dir / "bin";
    ASSERT_TRUE(WriteStringToFile(bin + "/xdg-open", "#!/bin/sh\necho end >> '" + Record() +
                                                          "'\nexit 3\n"));
    // The opener did start, so the call succeeds; its exit status comes later, through the loop.
    EXPECT_EQ(OpenUrl("http://example.org/x", &m_loop), kOpenSucceeded);
    EXPECT_TRUE(m_loop.RunUntil([&] { return !ui.shown.empty(); }, 5000))
        << "hang guard: no message came";
    SetUiServices(nullptr);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], OpenUrlFailureText("http://example.org/x",
                                              "No web browser took the address (xdg-open ended "
                                              "with status 3)."));
    EXPECT_NE(ui.shown[0].find("http://example.org/x"), std::string::npos);
}

}  // namespace
