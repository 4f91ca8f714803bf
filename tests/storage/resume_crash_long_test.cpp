// The crash test at length: some hundreds of kills.
// ctest-labels: long nosan
// ctest-timeout: 1800
#include <gtest/gtest.h>

#include <random>

#include "tests/storage/crash_driver.h"

TEST(ResumeCrashLong, ManyKilledDownloadsNeverClaimWrongDataAndKeepWhatTheySaved) {
    storagetest::CCrashDriver driver;
    driver.Run(300, std::random_device()());
}
