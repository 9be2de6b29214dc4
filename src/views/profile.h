#pragma once
// The profile views: the page drawn on the main window's Profile page and in
// the profile window "Profiili", and that window. They draw the records of
// account/profile.h. Main thread only.
#include "account/profile.h"

struct UiContext;

// Draws the page and acts on its clicks; page is 1 on the main window's
// Profile page, 0 in the profile window. top is the offset of the header
// below the origin.
void profilePageDraw(UiContext* ctx, ProfileView* view, int page, float top, float x, float y, float w, float h);
// A section header and its panel; returns the content's top y.
float profileHeaderDraw(UiContext* ctx, const char* title, float x, float y, float w, float h);
// A user's picture; a click opens the profile window of userId (when
// openProfile is set), else the page address.
void profileFaceDraw(UiContext* ctx, const char* picture, const char* page, int32_t userId, int openProfile,
                     const float rect[4]);
bool profileButtonDraw(UiContext* ctx, const char* id, const char* caption, const float rect[4]);

// Asks for the profile window of a user (opened on the window loop's next
// pass); nothing while nobody is signed in or without the launcher's windows.
void profileWindowAsk(int32_t userId);
// The profile window's part of a window loop pass: opens the window a
// request waits for, then builds its frame when one is due.
void profileFrame();
// Closes the profile window and lets its requests go; harmless when closed.
void profileWindowClose();
