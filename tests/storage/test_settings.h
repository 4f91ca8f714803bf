#pragma once
// A settings store with every default, installed for one test.
#include <memory>

#include "core/password_protector.h"
#include "core/settings.h"

namespace storagetest {

class CTestSettings {
public:
    CTestSettings() { g_settings = &m_settings; }
    ~CTestSettings() { g_settings = nullptr; }
    CTestSettings(const CTestSettings&) = delete;
    CTestSettings& operator=(const CTestSettings&) = delete;

    void Set(Setting setting, int32_t value) { m_settings.SetInt(setting, value); }

private:
    CSettings m_settings{std::make_shared<CPasswordProtector>("/nonexistent", false)};
};

}  // namespace storagetest
