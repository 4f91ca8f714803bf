#pragma once
// A page command target that writes down what it was asked ("open <address>",
// "add <hash>"), and a fixture that installs a settings store whose portal is
// https://portal.example/ for the addresses the commands build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "shell/page_commands.h"

namespace testsupport {

class CRecordingPageCommands : public IPageCommandTarget {
public:
    std::vector<std::string> calls;
    void OpenAddress(const std::string& a) override { calls.push_back("open " + a); }
    bool DownloadInfoHash(const std::string& h) override {
        calls.push_back("add " + h);
        return true;
    }
};

class CPortalCommandTest : public ::testing::Test {
protected:
    CPortalCommandTest() {
        g_settings = &settings;
        settings.SetString(Setting::PortalUrl, "https://portal.example/");
    }
    ~CPortalCommandTest() override { g_settings = nullptr; }

    CSettings settings{nullptr};
    CRecordingPageCommands target;
};

}  // namespace testsupport
