/*
 * Records steps in one array split by a cursor: those below it are applied, those from it on can
 * be redone. Undo and redo only move the cursor and run callbacks, while a push cuts the redo
 * part, appends and then trims from the front to the budget. The budget is shared by the stacks of
 * the process, but measured against each one alone.
 */
#include "app/undo_redo.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

uint64_t g_budget = CMD_STACK_DEFAULT_BUDGET;
int g_failNth = 0;

void stepForget(CmdStep* step) {
    if (step->free && step->data) step->free(step->data);
}

bool stackGrow(CmdStack* stack) {
    if (g_failNth > 0 && --g_failNth == 0) return false;
    if (stack->capacity > INT32_MAX / 2) return false;
    int32_t capacity = stack->capacity ? stack->capacity * 2 : CMD_STACK_START;
    CmdStep* grown = (CmdStep*)realloc(stack->steps, (size_t)capacity * sizeof(CmdStep));
    if (!grown) return false;
    stack->steps = grown;
    stack->capacity = capacity;
    return true;
}

}  // namespace

void cmdStackTestFailAlloc(int nth) { g_failNth = nth; }

// Evicts nothing by itself; a lower budget takes effect on a stack's next push.
void cmdStackSetBudget(uint64_t bytes) { g_budget = bytes; }

void cmdStackPush(CmdStack* stack, CmdStep step) {
    if (!stack) {
        stepForget(&step);
        return;
    }
    // The redo steps go before the growth check, so they are lost even when the new step cannot be
    // recorded.
    for (int32_t i = stack->cursor; i < stack->count; i++) {
        stack->bytes -= stack->steps[i].bytes;
        stepForget(&stack->steps[i]);
    }
    stack->count = stack->cursor;
    if (stack->count == stack->capacity && !stackGrow(stack)) {
        LOGF(LOG_ERROR, "undo: out of memory, step not recorded");
        stepForget(&step);
        return;
    }
    step.label[CMD_STEP_LABEL_SIZE - 1] = 0;
    stack->steps[stack->count++] = step;
    stack->bytes += step.bytes;
    stack->cursor = stack->count;
    // With a budget of 100 and steps of 60 and 30, pushing 50 gives 140, and dropping the 60
    // leaves 80. The cursor equals count here, so both go down together.
    while (stack->bytes > g_budget && stack->count >= 2) {
        stack->bytes -= stack->steps[0].bytes;
        stepForget(&stack->steps[0]);
        memmove(&stack->steps[0], &stack->steps[1], (size_t)(stack->count - 1) * sizeof(CmdStep));
        stack->count--;
        stack->cursor--;
    }
}

int cmdStackUndo(CmdStack* stack) {
    if (!stack || stack->cursor <= 0) return -1;
    // The cursor counts applied steps, so the last applied one is at cursor - 1.
    CmdStep* step = &stack->steps[--stack->cursor];
    if (step->revert && step->data) step->revert(step->data);
    return 0;
}

int cmdStackRedo(CmdStack* stack) {
    if (!stack || stack->cursor >= stack->count) return -1;
    CmdStep* step = &stack->steps[stack->cursor];
    if (step->apply && step->data) step->apply(step->data);
    stack->cursor++;
    return 0;
}

int cmdStackCount(const CmdStack* stack) { return stack ? stack->count : 0; }

int cmdStackCursor(const CmdStack* stack) { return stack ? stack->cursor : 0; }

// Points into the step list, so a later push can move or free it.
char* cmdStackStep(CmdStack* stack, int index) {
    if (!stack || index < 0 || index >= stack->count) return nullptr;
    return stack->steps[index].label;
}
