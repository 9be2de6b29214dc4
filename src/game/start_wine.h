#pragma once
// The Play button's Windows start: waits for the Windows support while it is
// being made, then prepares and starts the game (play/start_wine) and does
// the bookkeeping of a started game. Main thread only.
struct CatalogGame;
struct FileEntry;
struct LibraryEntry;

// Prepares and starts a Windows game; true when it runs.
bool gameStartWine(const CatalogGame* game, const LibraryEntry* entry, const FileEntry* gameEntry,
                   const char* override, bool share, bool record);

// The install pump's wait step: resumes a game that waited for the Windows
// support, or ends its wait with the failure text.
void wineStartWaitStep();
// A Windows start waits for the Windows support.
bool wineStartWaiting();
