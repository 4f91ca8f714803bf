#include "core/system_info.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(SystemInfo, DescribesTheRunningSystem) {
    int code = -1;
    std::string name, version;
    EXPECT_EQ(GetWindowsVersionName(nullptr, &name, &version), 0);
    EXPECT_TRUE(name.empty());
    ASSERT_EQ(GetWindowsVersionName(&code, &name, &version), 1);
    EXPECT_EQ(code, 0);  // none of the old Windows releases
    EXPECT_EQ(name, "Linux");
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);

    const std::string os = GetOsDescription();
    EXPECT_NE(os.find("Linux"), std::string::npos);
    EXPECT_EQ(os.back(), '\n');
    EXPECT_NE(GetCpuDescription(), "ERROR");
    EXPECT_GT(GetTotalPhysicalMemory(), 0u);
    EXPECT_EQ(GetDefaultMaxTcpConnectionAttempts(), 500);
}

TEST(SystemInfo, CpuInfoAndProxyTexts) {
    EXPECT_EQ(CpuDescriptionFromCpuInfo("processor\t: 0\nmodel name\t: Test CPU @ 2GHz\n"
                                        "cpu MHz\t\t: 1996.250\n"),
              "Test CPU @ 2GHz 1996 MHz");
    EXPECT_EQ(CpuDescriptionFromCpuInfo("processor\t: 0\nHardware\t: Board\n"), "Board");
    EXPECT_EQ(CpuDescriptionFromCpuInfo("cpu MHz : 800\n"), " 800 MHz");

    struct Case {
        const char* url;
        const char* hostPort;
    } cases[] = {
        {"http://proxy.lan:3128/", "proxy.lan:3128"},
        {"http://user:secret@proxy.lan:8080", "proxy.lan:8080"},
        {"proxy.lan:3128", "proxy.lan:3128"},
        {"socks5://10.0.0.1", "10.0.0.1"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProxyHostPortFromUrl(c.url), c.hostPort) << c.url;
}
