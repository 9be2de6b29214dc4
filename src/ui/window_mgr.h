#pragma once
// The window manager: a program's windows in one table of 16 UI contexts
// (slot 0 the main window), and modal message boxes that run in a child
// window of their own. Main thread only.
#include <cstdint>

struct UiContext;
struct PlatformWindow;

constexpr int APP_WINDOWS_MAX = 16;
constexpr int MESSAGE_TEXT_MAX = 512;
constexpr int MESSAGE_LABEL_MAX = 48;

struct App {
    UiContext* windows[APP_WINDOWS_MAX];
    int32_t count;  // one past the highest used slot
};

struct MessageBox {
    UiContext* context;  // null while closed
    App* app;
    UiContext* parent;
    char text[MESSAGE_TEXT_MAX];
    char okLabel[MESSAGE_LABEL_MAX], middleLabel[MESSAGE_LABEL_MAX], cancelLabel[MESSAGE_LABEL_MAX];
};

struct MessageBoxDesc {
    App* app;
    UiContext* parent;
    const char* themePath;
    const char* title;
    const char* text;
    const char* okLabel;      // "OK" when absent
    const char* middleLabel;  // no middle button when absent or empty
    const char* cancelLabel;  // "Cancel" when absent
};

enum MessageAnswer : int32_t {
    MESSAGE_OPEN = 0,
    MESSAGE_OK = 1,
    MESSAGE_CANCEL = 2,
    MESSAGE_MIDDLE = 3,
};

void appOpen(App* app, const char* title, int width, int height);
UiContext* appOpenWindow(App* app, const char* title, int width, int height);
UiContext* windowOpenChild(App* app, UiContext* parent, const char* title, int width, int height);
UiContext* windowOpenChildAt(App* app, PlatformWindow** parent, const char* title, int width, int height,
                             const int position[2]);
UiContext* windowOpenChildBorderless(App* app, PlatformWindow** parent, const char* title, int width, int height,
                                     const int position[2]);
void windowCloseChild(App* app, UiContext* ctx);
void appCloseAll(App* app);
int32_t appRunning(App* app);
void appRequestQuit(App* app);

int32_t messageBoxOpen(MessageBox* box, const MessageBoxDesc* desc);
int32_t messageBoxFrame(MessageBox* box);
void messageBoxClose(MessageBox* box);
// 2 x padding.y + (b when positive, else a when positive, else toolbar_button_size).
float windowRowHeight(UiContext* ctx, const float* sizes);
