#pragma once
// The program's settings store for one test: every default, installed as
// g_settings (the store before it comes back at the end), with its settings
// file in a fresh folder so that nothing a test saves reaches the user's
// profile. The engine log is kept open meanwhile, so the test can read what
// was logged. Gateway mapping (EnableUPnP) is off: with it on, a new LAN
// address starts a multicast search for a gateway, which leaves loopback.
// Hash checks run at normal priority (HashThreadLowPriority 0): at the
// default nice 19 their threads get almost no time beside a busy loop, and a
// test of what a check finds would wait on the machine's other work.
#include <memory>
#include <string>

#include "core/engine_log.h"
#include "core/password_protector.h"
#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class CTestSettings {
public:
    CTestSettings() : m_previous(g_settings), m_logWasOpen(EngineLog().IsOpen()) {
        m_store.SetString(Setting::VarnowenSettingsFile, m_dir / "Halvern.xml");
        m_store.SetInt(Setting::EnableUPnP, 0);
        m_store.SetInt(Setting::HashThreadLowPriority, 0);
        // Downloads stay in the test's folder, never the user's own.
        m_store.SetString(Setting::DefaultDownloadPath, m_dir / "Downloads");
        g_settings = &m_store;
        if (!m_logWasOpen) EngineLog().Open();
    }
    ~CTestSettings() {
        if (!m_logWasOpen) EngineLog().Close();
        g_settings = m_previous;
    }
    CTestSettings(const CTestSettings&) = delete;
    CTestSettings& operator=(const CTestSettings&) = delete;

    void Set(Setting n, int32_t value) { m_store.SetInt(n, value); }
    void Set(Setting n, const std::string& value) { m_store.SetString(n, value); }
    void Set(Setting n, const char* value) { m_store.SetString(n, value); }
    int32_t GetInt(Setting n) const { return m_store.GetInt(n); }
    CSettings& Store() { return m_store; }
    // The folder the settings file goes to.
    const std::string& Folder() const { return m_dir.Path(); }

private:
    CTempDir m_dir{"halvern-settings"};
    CSettings m_store{std::make_shared<CPasswordProtector>(m_dir.Path(), false)};
    CSettings* m_previous;
    bool m_logWasOpen;
};

}  // namespace testsupport
