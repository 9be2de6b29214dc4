#pragma once
// The navigation history of the main window (see views/app.h for its
// records). Main thread only.
#include <cstdint>

#include "views/app.h"

// A page tab's click: the page switch without closing the picture viewer or
// clearing the focus.
void pageTabClick(UiContext* ctx, LauncherApp* launcher, int32_t page);
// Whether two entries show the same state (thread page and scroll are not
// compared).
bool navEntriesEqual(const NavEntry* a, const NavEntry* b);
// Records one frame's entry: an equal entry only keeps its scroll (and learns
// its thread page); a different one is appended after the current position,
// dropping the forward entries and, at 64, the oldest.
void navRecord(NavHistory* history, const NavEntry* entry, int32_t threadRequestBusy);
// The entry that describes what the window shows now.
void navEntryShown(const LauncherApp* launcher, NavEntry* entry);
// The last step of every signed-in frame (skipped while a restore waits).
void navRecordFrame(LauncherApp* launcher);
// Restores one entry, or keeps it pending (deferred) while its data loads.
// Called again with &history.pending on later frames; a pending restore
// whose window state the player has left meanwhile is dropped.
void navDocumentOpen(UiContext* ctx, LauncherApp* launcher, const NavEntry* entry);
// Back (-1) or forward (+1) when such an entry exists.
void navStep(UiContext* ctx, LauncherApp* launcher, int32_t delta);
