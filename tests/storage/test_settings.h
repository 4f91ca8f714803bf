#pragma once
// A settings store with every default, installed for one test, but for the
// hash check's priority: its threads run at normal priority, as at the
// default nice 19 they get almost no time beside a busy loop.
#include <memory>

#include "core/password_protector.h"
#include "core/settings.h"

namespace storagetest {

class CTestSettings {
public:
    CTestSettings() {
        m_settings.SetInt(Setting::HashThreadLowPriority, 0);
        g_settings = &m_settings;
    }
    ~CTestSettings() { g_settings = nullptr; }
    CTestSettings(const CTestSettings&) = delete;
    CTestSettings& operator=(const CTestSettings&) = delete;

    void Set(Setting setting, int32_t value) { m_settings.SetInt(setting, value); }

private:
    CSettings m_settings{std::make_shared<CPasswordProtector>("/nonexistent", false)};
};

}  // namespace storagetest
