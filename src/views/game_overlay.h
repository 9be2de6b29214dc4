#pragma once
// The in-game overlay: the session panel "Istunto" over the game picture
// (elapsed time, the people, a chat with the selected one, removing a
// guest), opened and closed by its key binding, and the chat notices that
// float over the picture for 5 s while it is closed. Main thread only,
// inside the game window's frame.
#include <cstdint>

#include "chat/net.h"
#include "chat/pump.h"
#include "controls/textbox.h"
#include "ui/context.h"

struct NetStatus;

constexpr float OVERLAY_PANEL_MAX_WIDTH = 900.0f;
constexpr float OVERLAY_PANEL_MIN_WIDTH = 360.0f;
constexpr float OVERLAY_PANEL_MAX_HEIGHT = 660.0f;
constexpr float OVERLAY_PANEL_MIN_HEIGHT = 300.0f;
constexpr float OVERLAY_PEOPLE_WIDTH = 272.0f;
constexpr int OVERLAY_COUNTER_FROM = 400;

struct OverlayState {
    int32_t open;
    int32_t selected;  // index into the snapshot's people, -1 none
    int32_t focusRequest;
    TextBoxState composeBox;
    char compose[CHAT_TEXT_MAX + 1];
    ScrollState logScroll;
    int32_t atBottom, jump;
    ChatNotices notices;  // kept by the chat pump and overlayLineAdd
    NetStatus* status;    // this frame's snapshot
    int32_t peerUserId;   // the selected person's conversation, 0 none
};

extern OverlayState g_overlay;

// Opens (reason "open") or closes the overlay with a reason: "key",
// "escape", "dim", "enter", "button" or "session".
void overlaySet(UiContext* ctx, bool open, const char* reason);
// Sends the typed text to the peer; 1 when a line was sent.
int overlaySend(UiContext* ctx, ChatPeer* peer);
// A notice of an own line (the account's name).
void overlayLineAdd(const char* text);
// The overlay's part of the game window's frame: status, selection,
// opening and closing, and the panel. True when the frame ends without
// notices and game input.
bool overlayFrame(UiContext* ctx);
// The chat notices over the picture (overlay closed).
void overlayNoticesDraw(UiContext* ctx);
// The game window is going away.
void overlayWindowClosed();

// ---- rules ----
void overlayPanelRect(float vw, float vh, float out[4]);
// The selection after the people count changed; true when it moved.
bool overlaySelectionUpdate(OverlayState* overlay, int32_t people);
// Drops the notices that expired by now, keeping order.
void overlayNoticesExpire(ChatNotices* notices, uint64_t now);
// Of notices this high (oldest first), how many oldest go so that the rest
// fit into maxHeight (at least one stays).
int32_t overlayNoticesOverflow(const float* heights, int32_t count, float maxHeight);
// The user text of a chat status for the overlay and the chat window.
int32_t overlayStatusTextId(int32_t status);
