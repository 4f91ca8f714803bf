#pragma once
// What the program tells about the machine it runs on: the start-up banner of
// the engine log, the short system code the automatic shutdown asks for, and
// the few settings defaults that depend on the machine. Read from uname,
// /proc and sysconf; nothing is kept.
#include <cstdint>
#include <string>

// The short name and numeric code of the system, and its version text
// ("%u.%u.%u": major, minor, patch level of the kernel). Returns 0 without
// writing anything when an output is missing; 0 with name "unknown Windows
// version" and code 0 when the system cannot be asked; 1 otherwise. The
// codes 1 to 7 and 101 to 105 name old Windows releases; this system has
// none of them, so the code is 0 and the name is the kernel's ("Linux").
int GetWindowsVersionName(int* code, std::string* name, std::string* versionText);

// The long description: the distribution's name when it tells one, then the
// kernel, its release and machine, and a line break. "ERROR" when the system
// cannot be asked.
std::string GetOsDescription();

// The processor's name and clock ("<name> <n> MHz"); "ERROR" when
// /proc/cpuinfo cannot be read.
std::string GetCpuDescription();

// The default of MaxTcpConnectionAttempts. Only one old Windows build
// limited half-open connections; everywhere else the limit is 500.
int GetDefaultMaxTcpConnectionAttempts();

// Total physical memory in bytes; 0 when unknown.
uint64_t GetTotalPhysicalMemory();

// The proxy the user's environment names for web traffic ($http_proxy,
// else $HTTP_PROXY) as "host:port" or "host"; user name, password, scheme
// and path are left out. Empty when none is set.
std::string GetBrowserProxySetting();

// Parses /proc/cpuinfo-style text; exposed for tests.
std::string CpuDescriptionFromCpuInfo(const std::string& cpuinfo);
// Reduces a proxy URL to "host:port"; exposed for tests.
std::string ProxyHostPortFromUrl(const std::string& url);
