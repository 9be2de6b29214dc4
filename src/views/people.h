#pragma once
// The people column of the library page: the other players the last sync
// listed, what each is doing, and joining a shared game one of them hosts.
// Main thread only, inside the main window's frame.
#include <cstddef>
#include <cstdint>

struct LauncherApp;
struct OnlineUser;
struct UiContext;

constexpr float PEOPLE_ROW_HEIGHT = 60.0f;
constexpr size_t PERSON_LINE_MAX = 256;
constexpr size_t JOIN_ADDRESS_MAX = 256;
constexpr size_t JOIN_ERROR_MAX = 240;
constexpr size_t JOIN_KEY_BYTES = 32;

// A row's second line and its colour.
struct PersonLine {
    char text[PERSON_LINE_MAX];
    float colour[4];
};

void personLine(const OnlineUser* user, PersonLine* out);
// A row offers joining while the player hosts with a free place and the
// own game window is closed.
bool personCanJoin(const OnlineUser* user, bool ownGameWindowOpen);
// Where a guest reaches the host: "address:port" of the hosted session.
void joinHostAddress(const OnlineUser* user, char out[JOIN_ADDRESS_MAX]);
// The host's published session key as 32 bytes; null when it is good, else
// the reason.
const char* joinHostKey(const OnlineUser* user, uint8_t key[JOIN_KEY_BYTES]);
// The join press of a row: the firewall opening while the ports are closed,
// else the join; false when no join started (the status line says why).
bool peopleJoin(const OnlineUser* user);


// The column at x (the page area's right edge), width w, window height h.
void peopleColumnDraw(UiContext* ctx, LauncherApp* launcher, float x, float w, float h);
