#include "shell/shell_engine.h"

#include <gtest/gtest.h>

#include "shell/favourites.h"
#include "shell/web_links.h"

namespace {

// Without an engine the controller's questions all answer "nothing there",
// so late timers and commands touch nothing.
TEST(ShellEngineTest, WithoutAnEngineNothingIsThere) {
    int destroyed = 0;
    CShellEngine engine([&] { ++destroyed; });
    EXPECT_FALSE(engine.Exists());
    EXPECT_FALSE(engine.HasCore());
    EXPECT_FALSE(engine.HasTaskManager());
    EXPECT_FALSE(engine.HasActiveTasks());
    EXPECT_FALSE(engine.TakeAllFinished());
    EXPECT_EQ(engine.MakerProgress(), -1);
    EXPECT_FALSE(engine.StopMakerTask());
    engine.PauseAll();
    engine.StartAutoRunTasks();

    // The shell's holders go with the engine.
    CreateShellHolders();
    engine.Destroy();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(g_webLinks, nullptr);
    EXPECT_EQ(g_favourites, nullptr);
}

}  // namespace
