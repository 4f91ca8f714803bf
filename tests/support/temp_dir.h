#pragma once
// A fresh folder under /tmp for one test, removed with everything in it at
// the end. Tests that touch files work only inside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testsupport {

class CTempDir {
public:
    explicit CTempDir(const std::string& prefix = "halvern-test") {
        std::string templ = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(templ.data())) m_path = templ;
        EXPECT_FALSE(m_path.empty()) << "cannot make a temporary folder";
    }
    ~CTempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + relative.
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

}  // namespace testsupport
