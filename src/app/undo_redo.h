#pragma once
// A generic undo and redo stack of caller-defined steps. The stack does not
// know what a step does: each step carries callbacks that revert it, apply it
// again and free its data, plus the bytes it holds; the stack keeps the total
// under a process-wide budget by forgetting the oldest steps. Main thread only.
#include <cstdint>

constexpr int32_t CMD_STACK_START = 64;          // step list starts here and doubles
constexpr int CMD_STEP_LABEL_SIZE = 56;           // the caller's own bytes of a step
constexpr uint64_t CMD_STACK_DEFAULT_BUDGET = 1073741824ull;  // 1 GiB

struct CmdStep {
    void (*revert)(void* data);
    void (*apply)(void* data);
    void (*free)(void* data);  // when the stack forgets the step
    void* data;                // a callback runs only when it and data are set
    uint64_t bytes;
    char label[CMD_STEP_LABEL_SIZE];  // the caller's; the last byte is made 0 on push
};

// A zero-filled stack is empty. The owner clears it: free callbacks of the
// steps, then free() of the step list.
struct CmdStack {
    CmdStep* steps;
    int32_t count;
    int32_t capacity;
    int32_t cursor;  // applied steps, 0 to count
    uint64_t bytes;
};

void cmdStackSetBudget(uint64_t bytes);
// Forgets the redo tail, appends the step as applied and evicts the oldest
// steps over the budget (the newest always stays). An absent stack, or one
// that cannot grow, only frees the step's data.
void cmdStackPush(CmdStack* stack, CmdStep step);
int cmdStackUndo(CmdStack* stack);
int cmdStackRedo(CmdStack* stack);
int cmdStackCount(const CmdStack* stack);
int cmdStackCursor(const CmdStack* stack);
// The label bytes of a step; null outside 0..count-1.
char* cmdStackStep(CmdStack* stack, int index);

// Test seam: the nth growth of a step list from now on fails (0: none).
void cmdStackTestFailAlloc(int nth);
