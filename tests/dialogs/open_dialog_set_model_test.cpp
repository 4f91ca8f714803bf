/*
 * Checks that RunRegisteredDialog keeps a dialog in the set exactly while its loop runs, and
 * applies the result only after an OK with the engine still present. The dialogs are fakes and the
 * loops are lambdas, so nested modal loops run as plain nested calls. The tests also walk the set
 * to hide, show and close its dialogs while those loops are active.
 */
#include "dialogs/open_dialog_set_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A modal dialog whose loop ends when it is closed; hiding and showing only
// change its visibility.
struct FakeDialog : IDialogHandle {
    std::string log;
    bool visible = true;
    // Closing only raises this flag. The loop lambdas read it to decide their result, as a real
    // loop ends some time after the request.
    bool closeQueued = false;
    void CloseAsCancel() override {
        log += "close ";
        closeQueued = true;
    }
    void Hide() override {
        log += "hide ";
        visible = false;
    }
    void Show() override {
        log += "show ";
        visible = true;
    }
};

TEST(OpenDialogSetModelTest, RegisteredExactlyWhileTheLoopRuns) {
    COpenDialogSet set;
    FakeDialog d;
    bool seenInside = false;
    EXPECT_FALSE(RunRegisteredDialog(
        set, d,
        [&] {
            seenInside = set.Contains(&d);
            return false;
        },
        [] { return true; }, [] { ADD_FAILURE() << "Cancel applies nothing"; }));
    EXPECT_TRUE(seenInside);
    EXPECT_TRUE(set.IsEmpty());
    // The loop leaves by an exception, and the dialog must still be taken out of the set.
    EXPECT_THROW(RunRegisteredDialog(
                     set, d, []() -> bool { throw 1; }, [] { return true; }, [] {}),
                 int);
    EXPECT_TRUE(set.IsEmpty());  // erased whatever the result
}

TEST(OpenDialogSetModelTest, OkAppliesOnlyWhileTheEngineIsThere) {
    COpenDialogSet set;
    FakeDialog d;
    int applied = 0;
    EXPECT_TRUE(RunRegisteredDialog(
        set, d, [] { return true; }, [] { return true; }, [&] { ++applied; }));
    // The loop ends with OK again, but the engine is gone, so the result is false and applied
    // stays at 1.
    EXPECT_FALSE(RunRegisteredDialog(
        set, d, [] { return true; }, [] { return false; }, [&] { ++applied; }));
    EXPECT_EQ(applied, 1);
}

TEST(OpenDialogSetModelTest, HideAndShowNeverCancel) {
    COpenDialogSet set;
    FakeDialog a, b;
    int outcome = -1;
    // Two nested modal loops, as a sheet opening a dialog would run them.
    RunRegisteredDialog(
        set, a,
        [&] {
            RunRegisteredDialog(
                set, b,
                [&] {
                    EXPECT_EQ(set.Count(), 2u);
                    set.HideAll();
                    EXPECT_FALSE(a.visible || b.visible);
                    set.ShowAll();
                    EXPECT_TRUE(a.visible && b.visible);
                    EXPECT_FALSE(a.closeQueued || b.closeQueued);
                    set.CloseAll();
                    EXPECT_EQ(set.Count(), 2u);  // the set changes as the loops return
                    // A queued close makes the loop return false, which counts as Cancel.
                    return !b.closeQueued;
                },
                [] { return true; }, [] {});
            return !a.closeQueued;
        },
        [] { return true; }, [&] { outcome = 1; });
    EXPECT_EQ(outcome, -1);  // closed as Cancel: nothing applied
    EXPECT_EQ(a.log, "hide show close ");
    EXPECT_EQ(b.log, "hide show close ");
    EXPECT_TRUE(set.IsEmpty());
}

TEST(OpenDialogSetModelTest, AHandleThatEndsAtOnceDoesNotDisturbTheWalk) {
    COpenDialogSet set;
    struct Immediate : FakeDialog {
        COpenDialogSet* set = nullptr;
        void CloseAsCancel() override {
            FakeDialog::CloseAsCancel();
            // Erases itself in the middle of CloseAll, so the walk must not depend on the set
            // staying unchanged.
            set->Erase(this);
        }
    } a, b;
    a.set = b.set = &set;
    set.Insert(&a);
    set.Insert(&b);
    set.CloseAll();
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(a.log, "close ");
    EXPECT_EQ(b.log, "close ");
    EXPECT_EQ(&OpenDialogSet(), &OpenDialogSet());
    IOpenDialogs& seam = OpenDialogSet();
    // The shared set is empty because these tests fill only local ones.
    EXPECT_TRUE(seam.IsEmpty());
}

}  // namespace
