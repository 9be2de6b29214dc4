#pragma once
// The library page's list: the user's games, installed ones first under
// "Ladattu", then the others under "Ei ladattu", each group in Finnish
// alphabetical order. Its content, its keys, its group header and the
// column that draws it. Main thread only.
#include <cstdint>

struct LauncherApp;
struct UiContext;

constexpr float LIBRARY_ROW_HEIGHT = 58.0f;
constexpr float LIST_HEADER_HEIGHT = 20.0f;
constexpr int LIST_TITLE_FOLD_SIZE = 256;

// The title's sort key: upper-cased, with Å ordered before Ä (the bytes of
// both swapped), so that ..., Z, Å, Ä, Ö follow the Finnish alphabet.
void libraryTitleFold(const char* title, char out[LIST_TITLE_FOLD_SIZE]);
// Appends the library's installed games (installed non-zero) or the
// others, sorted; the caller made the capacity at least the catalogue's
// game count. False when memory ran out: the games are then left out or
// in catalogue order.
bool libraryListBuild(LauncherApp* launcher, int installed);
// The whole list anew: grown to the catalogue's size (left empty when it
// cannot grow), installed games first; then the selection stays when it is
// listed or pinned, else moves to the first entry (or none).
void libraryListRefill(LauncherApp* launcher);
// Down and Up move the selection while arrowsApply; Enter starts the
// selected game. Nothing while a control holds the keys.
void libraryListKeys(UiContext* ctx, LauncherApp* launcher, bool arrowsApply);
// A group header band (20 high whatever h is); the x where the label ends.
float listSectionHeader(UiContext* ctx, const char* label, float x, float y, float w, float h);
// The list column under the top bar: rows, group headers, messages while
// the catalogue is not there.
void libraryColumnDraw(UiContext* ctx, LauncherApp* launcher, float width, float height);
// Whether a catalogue index is in the list.
bool libraryListHas(const LauncherApp* launcher, int32_t index);
