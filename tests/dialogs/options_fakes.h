#pragma once
// What the Options sheet tests share: a settings store in a fresh profile
// folder ($HALVERN_HOME pointed at it), effects that only record what was
// asked, and a second store that reads the written file back.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/password_protector.h"
#include "core/settings.h"
#include "shell/options_effects.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace dialogstest {

// Each call as one line; state read from the store at the moment of the call
// where its order matters.
class CFakeOptionsEffects : public IOptionsEffects {
public:
    std::vector<std::string> calls;
    std::string backupText;  // what the tracker rules hold

    void StartListening() override {
        calls.push_back("StartListening " +
                        std::to_string(g_settings->GetInt(Setting::ListenPort)));
    }
    void ApplyNetworkPolicy() override { calls.push_back("ApplyNetworkPolicy"); }
    void ApplyMaxDownloadingTask() override { calls.push_back("ApplyMaxDownloadingTask"); }
    void InvalidateAllTasks() override { calls.push_back("InvalidateAllTasks"); }
    void CreateFolder(const std::string& path) override { calls.push_back("CreateFolder " + path); }
    void LoadIpFilter() override {
        calls.push_back("LoadIpFilter while EnableIPFilter=" +
                        std::to_string(g_settings->GetInt(Setting::EnableIPFilter)));
    }
    void ShrinkDiskCache() override { calls.push_back("ShrinkDiskCache"); }
    std::string GetBackupTrackersText(const std::string&) override { return backupText; }
    void SetBackupTrackers(const std::string& text, const std::string& separators) override {
        calls.push_back("SetBackupTrackers [" + text + "] " + std::to_string(separators.size()));
        backupText = text;
    }

    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

// $HALVERN_HOME set before the store is made, so its profile defaults point
// into the test's folder.
struct CProfileHome {
    CProfileHome() { env.Set("HALVERN_HOME", dir.Path().c_str()); }
    testsupport::CTempDir dir{"halvern-home"};
    testsupport::CEnvGuard env;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A store that has read the settings file as the next start would.
inline std::unique_ptr<CSettings> ReadBack(const std::string& keyFolder, const std::string& file) {
    auto store =
        std::make_unique<CSettings>(std::make_shared<CPasswordProtector>(keyFolder, false));
    store->Load(file);
    return store;
}

}  // namespace dialogstest
