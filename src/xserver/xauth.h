#pragma once
// The X authority file of a private display: one MIT-MAGIC-COOKIE-1 entry
// for any host and display, with a new random cookie for every server.
#include <cstddef>
#include <cstdint>

constexpr int XAUTH_COOKIE_BYTES = 16;
constexpr int XAUTH_ENTRY_BYTES = 44;
constexpr size_t XAUTH_PATH_BYTES = 300;

// Draws a new cookie and writes the file at path (mode 0600) in place of
// whatever was there. False, with no file left, on any failure.
bool xauthFileWrite(const char* path, uint8_t cookie[XAUTH_COOKIE_BYTES]);
// The same for a game's server: "<dir>/vnt-ruvva-<pid>.xauth" into path
// (emptied on failure).
bool xauthWrite(const char* dir, char path[XAUTH_PATH_BYTES], uint8_t cookie[XAUTH_COOKIE_BYTES]);
// Gives the cookie to this process's X client library, so its own
// connections to the private server are let in.
void xauthUse(const uint8_t cookie[XAUTH_COOKIE_BYTES]);
