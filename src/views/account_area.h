#pragma once
// The right end of the main window's top bar: the avatar with the account
// menu, the name with the presence and its menu, the community link, the
// chat button with the unread count and the "Beta test" caption. Main
// thread only, inside the main window's frame.
#include <cstddef>
#include <cstdint>

struct ChatState;
struct LauncherApp;
struct UiContext;

constexpr float AVATAR_BOX = 40.0f;
constexpr float CHAT_BUTTON_SIZE = 34.0f;
constexpr float MENU_WIDTH_DEFAULT = 220.0f;  // when the theme gives no menu width
constexpr size_t CHAT_MENU_TEXT_MAX = 64;

// Commands of the account menu, and of the presence menu (first + presence).
enum AccountMenuCommand : int32_t {
    ACCOUNT_MENU_PREFERENCES = 1,
    ACCOUNT_MENU_SIGN_OUT = 2,
    ACCOUNT_MENU_CHAT = 3,
    ACCOUNT_MENU_MANUAL = 4,
};
constexpr int32_t PRESENCE_MENU_FIRST = 10;

// Where the right end's parts lie in a window of a given width.
struct TopBarPlaces {
    float avatarX;    // the avatar box; its right edge is avatarX + AVATAR_BOX
    float nameRight;  // the name block's right edge
    float nameWidth;  // the name block's width
    float iconSize;   // the community icon's width, 0 without one
    float iconX;
    float chatX;      // the chat button; the downloads button ends spacing.x left of it
};

// The places for window width w with a community icon of iconSize (0: none).
void topBarPlaces(UiContext* ctx, float w, float iconSize, TopBarPlaces* out);
// The community icon's width from the page tabs' face; 0 when it rounds below 1.
float communityIconSize(UiContext* ctx);

// Unread chat messages of every conversation, and of one user's.
int32_t chatUnreadTotal(const ChatState* chat);
int32_t chatUnreadOf(const ChatState* chat, int32_t userId);
// The account menu's chat row: "Viestit", or "Viestit (n)" while n > 0.
void chatMenuText(int32_t unread, char* out, size_t size);

// The status text and colour of a presence (0 online, 1 hidden, 2 away, 3 busy).
const char* presenceText(uint32_t presence);
void presenceColour(uint32_t presence, float out[4]);

// Runs a chosen account menu command (ctx may be null for sign-out).
void accountMenuRun(UiContext* ctx, LauncherApp* launcher, int32_t command);
// Signing out: the identity and token wiped, the saved login removed, the
// players list, the queued category changes and the kept game-files reply
// dropped, the sign-in form cleared. The next frame shows the sign-in panel.
void launcherSignOut(LauncherApp* launcher);

// Draws the right end of the bar; tabsEnd is where the last page tab ends.
// Fills places (may be null) for the downloads button.
void accountAreaDraw(UiContext* ctx, LauncherApp* launcher, float w, float tabsEnd, TopBarPlaces* places);
// Shutdown, while the renderer exists: the community icon's texture.
void accountAreaFree(LauncherApp* launcher);
