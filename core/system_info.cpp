/*
 * Describes the machine as text and numbers: kernel and distribution, processor, memory, and the
 * proxy named in the environment. The facts come from uname, sysconf, environment variables and
 * system text files, whose lines are searched by small helpers that trim blanks. Failure shows in
 * the return value, as "ERROR", 0 or an empty string. Nothing is cached, so a repeated call reads
 * its source again.
 */
#include "core/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/paths.h"
#include "core/string_utils.h"

namespace {

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The value of the first "key : value" line whose key is one of keys.
std::string CpuInfoValue(const std::string& cpuinfo, std::initializer_list<const char*> keys) {
    // The keys form the outer loop, so an earlier key wins wherever its line stands: "model name"
    // beats a "Hardware" line above it. A match with an empty value also ends the search.
    for (const char* key : keys) {
        size_t pos = 0;
        while (pos < cpuinfo.size()) {
            size_t end = cpuinfo.find('\n', pos);
            if (end == std::string::npos) end = cpuinfo.size();
            const std::string line = cpuinfo.substr(pos, end - pos);
            pos = end + 1;
            const size_t colon = line.find(':');
            if (colon != std::string::npos && Trim(line.substr(0, colon)) == key)
                return Trim(line.substr(colon + 1));
        }
    }
    return {};
}

// The distribution's own name from os-release; empty when it tells none.
std::string DistributionName() {
    std::string text;
    if (!ReadFileToString("/etc/os-release", text) &&
        !ReadFileToString("/usr/lib/os-release", text))
        return {};
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
        std::string value = Trim(line.substr(12));
        // Strips one matching pair of quotes. The size check keeps a lone quote from counting as
        // both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

// If uname fails, name and code hold their defaults but versionText is left as it was.
int GetWindowsVersionName(int* code, std::string* name, std::string* versionText) {
    if (!code || !name || !versionText) return 0;
    *name = "unknown Windows version";
    *code = 0;
    struct utsname u {};
    if (::uname(&u) != 0) return 0;
    *name = u.sysname;
    unsigned major = 0, minor = 0, patch = 0;
    // Reading stops at the first part that does not fit, and numbers not reached stay 0: "6.1-rc2"
    // gives "6.1.0".
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u", major, minor, patch);
    *versionText = text;
    return 1;
}

std::string GetOsDescription() {
    struct utsname u {};
    if (::uname(&u) != 0) return "ERROR";
    const std::string kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    const std::string distribution = DistributionName();
    return (distribution.empty() ? kernel : distribution + " (" + kernel + ")") + "\n";
}

std::string CpuDescriptionFromCpuInfo(const std::string& cpuinfo) {
    std::string text = CpuInfoValue(cpuinfo, {"model name", "Processor", "cpu model", "Hardware"});
    const std::string mhz = CpuInfoValue(cpuinfo, {"cpu MHz"});
    // StringToInt stops at the decimal point, so "2400.123" shows as 2400 MHz.
    if (!mhz.empty()) text += Concat(" ", IntToString(StringToInt(mhz)), " MHz");
    return text;
}

std::string GetCpuDescription() {
    std::string cpuinfo;
    if (!ReadFileToString("/proc/cpuinfo", cpuinfo)) return "ERROR";
    return CpuDescriptionFromCpuInfo(cpuinfo);
}

int GetDefaultMaxTcpConnectionAttempts() {
    return 500;
}

uint64_t GetTotalPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Both factors are widened first, so the product does not overflow where long has 32 bits.
    return uint64_t(pages) * uint64_t(pageSize);
}

std::string ProxyHostPortFromUrl(const std::string& url) {
    std::string text = Trim(url);
    if (const size_t scheme = text.find("://"); scheme != std::string::npos)
        text = text.substr(scheme + 3);
    // The scheme has to be gone by now, or its slashes would end the text here. Cutting the path
    // before looking for '@' keeps one in the path from counting: user:pw@host:8080/a@b gives
    // host:8080.
    text = text.substr(0, text.find('/'));
    // Credentials never become part of the host.
    if (const size_t at = text.rfind('@'); at != std::string::npos) text = text.substr(at + 1);
    return text;
}

std::string GetBrowserProxySetting() {
    const char* value = std::getenv("http_proxy");
    // A variable set to an empty value counts as unset, so the upper-case name is tried.
    if (!value || !*value) value = std::getenv("HTTP_PROXY");
    return value && *value ? ProxyHostPortFromUrl(value) : std::string();
}
