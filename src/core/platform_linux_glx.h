#pragma once
// The window operations the OpenGL build adds to the platform contract:
// each window carries its own GLX context, one of them current at a time.
// UI thread only.
#include <cstdint>

struct PlatformWindow;

// glXMakeCurrent's result; the window becomes the current one.
int32_t windowMakeCurrentChecked(PlatformWindow* window);
// No context current afterwards.
void windowReleaseCurrent();
// The same release when the window is the current one.
void windowReleaseIfCurrent(PlatformWindow* window);
// Shows the back buffer and answers a pending sync request; nothing for a
// window that is not visible or that the server destroyed.
void windowSwapBuffers(PlatformWindow* window);
void windowSwapBuffersUnchecked(PlatformWindow* window);
// Test seam: 1 makes every new context through glXCreateNewContext, as on a
// driver without glXCreateContextAttribsARB.
void glxTestLegacyContext(int32_t on);
// Test seam: the swap interval the last new window asked for, -1 for none
// (the software driver keeps its own and does not report it).
int32_t glxTestSwapInterval();
