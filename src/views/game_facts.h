#pragma once
// The game page's facts panel (labelled rows whose category values link
// into the browse page) and categories panel (the game's categories as
// chips an administrator can remove, and the picker to add one). Each is
// called twice a frame: measuring (draw off: nothing drawn, no click taken)
// and drawing at its place; both passes give the same height.
#include <cstdint>

struct CatalogGame;
struct UiContext;

constexpr int32_t FACT_ROWS_MAX = 13;
constexpr int32_t FACT_KIND_PLAIN = -1;
constexpr uint32_t FACT_LINK_ID_BASE = 0x57000000u;

struct FactRow {
    int32_t textId;  // the label's user text
    int32_t kind;    // facet kind 0..5, else plain text
    const char* value;
};

// The thirteen rows of a game, in their order (rows with empty values
// included; the panel leaves them out).
int32_t gameFactRows(int32_t index, FactRow rows[FACT_ROWS_MAX], char playerText[64], char yearText[16]);
float gameFactsDraw(UiContext* ctx, int32_t index, const FactRow* rows, int32_t count, bool draw, float x, float y,
                    float width);
float gameCategoriesDraw(UiContext* ctx, const CatalogGame* game, bool draw, float x, float y, float width);
// Whether the game's chip of (kind, term) is shown, given the queued and
// in-flight changes.
bool gameCategoryShown(const CatalogGame* game, int32_t index, int32_t kind, int32_t term, bool listed);
// The cross of a chip: queues the removal for a signed-in administrator;
// false when nothing was queued.
bool gameCategoryRemove(int32_t gameId, int32_t kind, int32_t term);
