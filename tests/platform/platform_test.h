#pragma once
// What the test window-system layer recorded.
#include <cstdint>

const char* testPlatformClipboardText();
int testPlatformClipboardOffers();
// The software frame last presented (null before the first), its size and
// the number of presents so far.
const uint32_t* testPlatformShownFrame(int* width, int* height, int* presents);
// The window that the display session says holds a pointer button (null:
// none), and the current drag offer (ClipKind bits) with its chosen action.
struct PlatformWindow;
void testPlatformSetButtonHolder(PlatformWindow* window);
void testPlatformSetDragOffer(int kinds, uint32_t action);
// Passes that waited for events because no frame was due.
int testPlatformEventWaits();
// The time limit in milliseconds of the last event wait (-1 before any).
int testPlatformLastWaitMs();
// Called with the time limit of every event wait: a test that moves its own
// clock there plays a wait that nothing ended early. Null: none.
void testPlatformOnEventWait(void (*waited)(int timeoutMs));
// How windowSetPointerLock answers: grant at once (the default), take the
// request and wait for testPlatformGrantLock (as a compositor confirms a
// lock later, or never), or refuse.
enum TestLockMode { TEST_LOCK_GRANT = 0, TEST_LOCK_WAIT = 1, TEST_LOCK_REFUSE = 2 };
void testPlatformSetLockMode(int mode);
void testPlatformGrantLock(PlatformWindow* window);
