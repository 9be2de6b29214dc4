// The undo stack: callbacks, the redo tail, the byte budget and growth.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/undo_redo.h"
#include "test_util.h"

namespace {

// Every callback call, in order, as "r1 a2 f3".
std::string g_calls;

// The payload behind each step. Its id is what the callbacks write to g_calls, so a test can tell
// which step was called.
struct Item {
    int id;
};

void onRevert(void* data) { g_calls += "r" + std::to_string(((Item*)data)->id) + " "; }
void onApply(void* data) { g_calls += "a" + std::to_string(((Item*)data)->id) + " "; }
// Writes the id down before the delete, because it is read from the object being released. A step
// must come here only once, or its Item would be deleted twice.
void onFree(void* data) {
    g_calls += "f" + std::to_string(((Item*)data)->id) + " ";
    delete (Item*)data;
}

// Each call allocates an Item that belongs to the step until its free callback runs. The bytes
// value is only a declared cost, not a measured size, so the budget tests can work with small
// round numbers.
CmdStep makeStep(int id, uint64_t bytes = 1) {
    CmdStep step = {};
    step.revert = onRevert;
    step.apply = onApply;
    step.free = onFree;
    step.data = new Item{id};
    step.bytes = bytes;
    snprintf(step.label, sizeof step.label, "step %d", id);
    return step;
}

// What the owner does at the end: forget every step, release the list.
void ownerClear(CmdStack* stack) {
    // Runs to count and not to the cursor, so undone steps still waiting in the redo tail are
    // released too.
    for (int i = 0; i < stack->count; i++)
        if (stack->steps[i].free && stack->steps[i].data) stack->steps[i].free(stack->steps[i].data);
    free(stack->steps);
    // Zeroing lets a test clear the stack itself and TearDown clear it again: the second call
    // finds count 0 and a null list.
    memset(stack, 0, sizeof *stack);
}

struct Fixture : ::testing::Test {
    CmdStack stack = {};
    void SetUp() override {
        g_calls.clear();
        // The budget is set without naming a stack, so it outlives a test. It is put back both
        // before and after each one.
        cmdStackSetBudget(CMD_STACK_DEFAULT_BUDGET);
    }
    void TearDown() override {
        ownerClear(&stack);
        cmdStackSetBudget(CMD_STACK_DEFAULT_BUDGET);
    }
    // Returns the calls since the last take and empties the record, so each expectation covers
    // only the operations just before it.
    std::string take() {
        std::string calls = g_calls;
        g_calls.clear();
        return calls;
    }
};

using UndoStack = Fixture;

TEST_F(UndoStack, UndoRedoCallTheirCallbacksInOrder) {
    for (int i = 1; i <= 3; i++) cmdStackPush(&stack, makeStep(i));
    // A push only records the step; apply is not run until a redo.
    EXPECT_EQ(take(), "");
    EXPECT_EQ(cmdStackCount(&stack), 3);
    EXPECT_EQ(cmdStackCursor(&stack), 3);
    EXPECT_EQ(cmdStackRedo(&stack), -1);
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(take(), "r3 r2 ");
    EXPECT_EQ(cmdStackCursor(&stack), 1);
    EXPECT_EQ(cmdStackRedo(&stack), 0);
    EXPECT_EQ(take(), "a2 ");
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(cmdStackUndo(&stack), -1);  // at 0: nothing more
    EXPECT_EQ(take(), "r2 r1 ");
    EXPECT_EQ(cmdStackCursor(&stack), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(cmdStackRedo(&stack), 0);
    EXPECT_EQ(cmdStackRedo(&stack), -1);  // at the end: nothing more
    EXPECT_EQ(take(), "a1 a2 a3 ");
    // Three steps of 1 byte each. Undo and redo move the cursor but leave the sum alone, since
    // undone steps are still held.
    EXPECT_EQ(stack.bytes, 3u);
}

TEST_F(UndoStack, PushAfterUndoForgetsTheRedoTail) {
    for (int i = 1; i <= 4; i++) cmdStackPush(&stack, makeStep(i, 10));
    cmdStackUndo(&stack);
    cmdStackUndo(&stack);
    take();
    cmdStackPush(&stack, makeStep(5, 10));
    // Two undos left the cursor at 2, so steps 3 and 4 were the tail. They are freed in list
    // order, and the sum goes from 40 to 20 and then to 30 with the new step.
    EXPECT_EQ(take(), "f3 f4 ");
    EXPECT_EQ(cmdStackCount(&stack), 3);
    EXPECT_EQ(cmdStackCursor(&stack), 3);
    EXPECT_EQ(stack.bytes, 30u);
    EXPECT_EQ(cmdStackRedo(&stack), -1);
    EXPECT_STREQ(cmdStackStep(&stack, 2), "step 5");
    // Undo all the way, push: every step is forgotten but the new one.
    while (cmdStackUndo(&stack) == 0) {
    }
    // Drops the revert calls of the loop above, so the next check sees only what the push frees.
    take();
    cmdStackPush(&stack, makeStep(6, 10));
    EXPECT_EQ(take(), "f1 f2 f5 ");
    EXPECT_EQ(cmdStackCount(&stack), 1);
    EXPECT_EQ(stack.bytes, 10u);
}

TEST_F(UndoStack, BudgetEvictsTheOldest) {
    cmdStackSetBudget(100);
    cmdStackPush(&stack, makeStep(1, 60));
    cmdStackPush(&stack, makeStep(2, 60));
    // 60 + 60 is 120, over the budget of 100, so step 1 goes and 60 bytes remain.
    EXPECT_EQ(take(), "f1 ");
    EXPECT_EQ(cmdStackCount(&stack), 1);
    EXPECT_EQ(cmdStackCursor(&stack), 1);
    EXPECT_EQ(stack.bytes, 60u);
    EXPECT_STREQ(cmdStackStep(&stack, 0), "step 2");
    // Several small ones fit; a big one pushes out as many as it must.
    cmdStackPush(&stack, makeStep(3, 20));
    cmdStackPush(&stack, makeStep(4, 20));
    // 60 + 20 + 20 is exactly 100, and nothing is evicted: a sum equal to the budget still fits.
    EXPECT_EQ(take(), "");
    cmdStackPush(&stack, makeStep(5, 50));
    // The sum would be 150. Dropping step 2 alone brings it to 90, so eviction stops there.
    EXPECT_EQ(take(), "f2 ");
    EXPECT_EQ(stack.bytes, 90u);
    // A step larger than the whole budget stays alone, never dropped.
    cmdStackPush(&stack, makeStep(6, 500));
    EXPECT_EQ(take(), "f3 f4 f5 ");
    EXPECT_EQ(cmdStackCount(&stack), 1);
    EXPECT_EQ(stack.bytes, 500u);
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(take(), "r6 ");
    // Eviction after an undo keeps the cursor on the same step.
    cmdStackSetBudget(1000);
    cmdStackRedo(&stack);
    cmdStackPush(&stack, makeStep(7, 400));
    cmdStackUndo(&stack);
    take();
    cmdStackSetBudget(450);
    cmdStackPush(&stack, makeStep(8, 40));
    // The push first drops the redo tail, step 7, which leaves 500 bytes. With the 40 new ones
    // that is 540, over 450, so step 6 is evicted next, and the cursor moves down with the list to
    // end just after step 8.
    EXPECT_EQ(take(), "f7 f6 ");
    EXPECT_EQ(cmdStackCount(&stack), 1);
    EXPECT_EQ(cmdStackCursor(&stack), 1);
}

// A callback runs only when both it and the data are set. Steps lacking either still count, and
// undo and redo still move across them and return 0.
TEST_F(UndoStack, CallbacksNeedTheirDataAndTheirFunction) {
    CmdStep noData = {};
    noData.revert = onRevert;
    noData.apply = onApply;
    noData.free = onFree;
    cmdStackPush(&stack, noData);
    CmdStep noCallbacks = makeStep(2);
    noCallbacks.revert = nullptr;
    noCallbacks.apply = nullptr;
    // With no free callback nothing releases this Item, so the test keeps the pointer and deletes
    // it at the end.
    Item* kept = (Item*)noCallbacks.data;
    noCallbacks.free = nullptr;
    cmdStackPush(&stack, noCallbacks);
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(cmdStackUndo(&stack), 0);
    EXPECT_EQ(cmdStackRedo(&stack), 0);
    EXPECT_EQ(cmdStackRedo(&stack), 0);
    ownerClear(&stack);
    EXPECT_EQ(take(), "");
    delete kept;
}

TEST_F(UndoStack, AbsentStackOnlyFreesTheStep) {
    // The push takes over the step's data even when there is no stack to hold it, so the caller
    // never has to release it.
    cmdStackPush(nullptr, makeStep(9));
    EXPECT_EQ(take(), "f9 ");
    EXPECT_EQ(cmdStackUndo(nullptr), -1);
    EXPECT_EQ(cmdStackRedo(nullptr), -1);
    EXPECT_EQ(cmdStackCount(nullptr), 0);
    EXPECT_EQ(cmdStackCursor(nullptr), 0);
    EXPECT_EQ(cmdStackStep(nullptr, 0), nullptr);
}

TEST_F(UndoStack, LabelsAreEndedAndIndexesChecked) {
    CmdStep step = makeStep(1);
    // Fills the whole array and leaves no terminating zero. The length of 55 checked below shows
    // that the push itself ends the text.
    memset(step.label, 'x', sizeof step.label);
    cmdStackPush(&stack, step);
    char* label = cmdStackStep(&stack, 0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(strlen(label), 55u);
    EXPECT_EQ(cmdStackStep(&stack, 1), nullptr);
    EXPECT_EQ(cmdStackStep(&stack, -1), nullptr);
}

TEST_F(UndoStack, GrowsPastItsFirstListAndSurvivesFailedGrowth) {
    for (int i = 0; i < 200; i++) cmdStackPush(&stack, makeStep(i));
    EXPECT_EQ(cmdStackCount(&stack), 200);
    EXPECT_GE(stack.capacity, 200);
    EXPECT_STREQ(cmdStackStep(&stack, 199), "step 199");
    // Also sets the capacity back to 0, so the next push has to allocate and meets the failure
    // armed below.
    ownerClear(&stack);
    take();

    // The first growth fails: the step is freed and nothing is recorded.
    StderrCapture capture;
    cmdStackTestFailAlloc(1);
    cmdStackPush(&stack, makeStep(1));
    // The setting is not tied to a stack, so it must be turned off again or later pushes could
    // fail too.
    cmdStackTestFailAlloc(0);
    std::string log = capture.take();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.find("undo: out of memory, step not recorded"), std::string::npos) << log;
    EXPECT_EQ(take(), "f1 ");
    EXPECT_EQ(cmdStackCount(&stack), 0);
    // A later growth fails with steps in place: they stay as they were.
    for (int i = 0; i < 64; i++) cmdStackPush(&stack, makeStep(i, 2));
    take();
    cmdStackUndo(&stack);
    cmdStackRedo(&stack);
    take();
    StderrCapture capture2;
    cmdStackTestFailAlloc(1);
    // The 64 steps fill the list exactly, so this push must grow it. If the growth sizes change,
    // the count of 64 has to follow, or no allocation would take place here to fail.
    cmdStackPush(&stack, makeStep(64, 2));
    cmdStackTestFailAlloc(0);
    capture2.take();
    EXPECT_EQ(take(), "f64 ");
    EXPECT_EQ(cmdStackCount(&stack), 64);
    EXPECT_EQ(cmdStackCursor(&stack), 64);
    EXPECT_EQ(stack.bytes, 128u);
    // The same list grows normally once allocation works again, so the failure left it usable.
    cmdStackPush(&stack, makeStep(65, 2));
    EXPECT_EQ(cmdStackCount(&stack), 65);
}

}  // namespace
