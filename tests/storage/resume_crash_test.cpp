// A downloading process killed at random moments, about twenty times: its
// status file never claims wrong data, and what it saved stays had.
// ctest-labels: nosan
// ctest-timeout: 120
#include <gtest/gtest.h>

#include "tests/storage/crash_driver.h"

TEST(ResumeCrash, KilledDownloadsNeverClaimWrongDataAndKeepWhatTheySaved) {
    storagetest::CCrashDriver driver;
    driver.Run(20, 20240601);
}
