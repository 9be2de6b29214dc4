#pragma once
// The chat window "Viestit": one tab per conversation, the list of users
// that can chat, the conversation's log with the privacy notice first and
// the compose row; and the operations the in-game overlay shares with it
// (drawing a conversation, sending a typed line). Main thread only.
#include <cstdint>

#include "chat/net.h"
#include "chat/pump.h"
#include "controls/textbox.h"
#include "ui/context.h"

struct LauncherApp;

constexpr int CHAT_SEARCH_MAX = 99;
constexpr int CHAT_WINDOW_WIDTH = 900;
constexpr int CHAT_WINDOW_HEIGHT = 600;
constexpr int CHAT_WINDOW_MIN_WIDTH = 640;
constexpr int CHAT_WINDOW_MIN_HEIGHT = 420;
constexpr float CHAT_TAB_HEIGHT = 34.0f;
constexpr float CHAT_TAB_MIN = 76.0f;
constexpr float CHAT_TAB_MAX = 240.0f;
constexpr float CHAT_TAB_MARGINS = 52.0f;  // a tab's width beside its name: dot, gaps, close button
constexpr float CHAT_AVATAR = 32.0f;
constexpr float CHAT_ITEM_GAP = 18.0f;
constexpr float CHAT_VISIBLE_MARGIN = 40.0f;
constexpr int CHAT_COUNTER_FROM = 400;  // bytes typed before the counter shows
constexpr int CHAT_FRAMES_LOGGED = 4;

struct ChatWindowState {
    UiContext* window;  // null while closed
    int32_t currentPeer;  // user id, 0 none
    TextBoxState composeBox;
    char compose[CHAT_TEXT_MAX + 1];
    TextBoxState searchBox;
    char search[CHAT_SEARCH_MAX];
    int32_t focusCompose, focusSearch;
    int32_t atBottom, jump;
    int32_t seenLines;
    ScrollState logScroll, peopleScroll;
    int32_t listShown;    // the list of users instead of a conversation
    uint64_t openNs;      // when the window was asked to open
    int32_t frames;       // frames drawn since it opened
    char title[160];      // the title last set
    int32_t measures;     // lines measured for the layout cache (tests read it)
};

extern ChatWindowState g_chatWindow;

// Draws the privacy notice and every line of a conversation into the
// current layout container; only what meets the visible rectangle (widened
// by 40 units) is drawn, everything is laid out.
void chatWindowDraw(UiContext* ctx, ChatPeer* peer, bool avatars, float visibleX, float visibleY, float visibleWidth,
                    float visibleHeight);
// Sends a typed line to an existing conversation; 1 when it was queued and
// sent once.
int chatMessageSend(int32_t userId, const char* text);
int chatMessageSendFor(ChatState* chat, int32_t userId, const char* text);
// Makes the conversation with the user current (created when needed).
void chatWindowOpenWith(int32_t userId);
// A conversation tab's width for a name of that width and room for an unread
// badge, and the room its name gets (the name's own width whenever it fits).
float chatTabWidth(float nameWidth, float badgeRoom, float* nameRoom);
// Opens or raises the window; a user id above 0 opens that conversation.
void chatWindowOpen(int32_t userId);
void chatWindowClose();
// The window loop's pass of the chat window.
void chatWindowPass();
// One frame of the window (Escape and Control+Q handled by the pass).
void chatFrame(UiContext* ctx);
// Fills the chat pump's links to the chat window, the overlay's notices
// and the game window.
void chatWindowLinks(ChatLinks* links);
// The text of a chat status (0 none).
const char* chatStatusText(int32_t status);
