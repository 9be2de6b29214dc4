// Skin drawing.
#include "ui/skin_draw.h"

#include <cmath>
#include <cstring>

#include "gpu/renderer.h"
#include "ui/theme.h"

namespace {

// The 32-bit FNV-1a hash, with 0 turned into 1. The hashes stored in the lookup table must come
// from the same function, or no name is found.
uint32_t nameHash(const char* s) {
    uint32_t h = 0x811c9dc5u;
    for (; *s; s++) h = (h ^ (uint8_t)*s) * 16777619u;
    return h ? h : 1;
}

// Written as a negated test so that NaN becomes 0; 1.5 becomes 1.
float clampValue(float v) { return !(v > 0) ? 0 : (v > 1 ? 1 : v); }

// Skips empty, negative and NaN sizes, so callers need not check each part.
void partDraw(SkinContext* ctx, const ThemeSkin* skin, const char* suffix, const SkinDrawRecord* rec, float x,
              float y, float w, float h) {
    if (w > 0 && h > 0) regionPartDraw(ctx, skin, suffix, rec, x, y, w, h);
}

// An edge as one stretched part or as n equal cells side by side.
void edgeDraw(SkinContext* ctx, const ThemeSkin* skin, const char* suffix, const SkinDrawRecord* rec, bool tile,
              float cell, bool horizontal, float x, float y, float w, float h) {
    float span = horizontal ? w : h;
    // A very small cell would give a huge number of parts, so such an edge is stretched instead.
    if (!tile || span <= 0.5f || cell <= 0.5f) {
        partDraw(ctx, skin, suffix, rec, x, y, w, h);
        return;
    }
    // The count is rounded and the cells are then stretched to fill the edge exactly: a span of
    // 100 with cells of 30 gives 3 cells of about 33.3, a span of 110 gives 4 of 27.5.
    int n = (int)(span / cell + 0.5f);
    if (n < 1) n = 1;
    float step = span / (float)n;
    for (int i = 0; i < n; i++) {
        if (horizontal)
            partDraw(ctx, skin, suffix, rec, x + step * (float)i, y, step, h);
        else
            partDraw(ctx, skin, suffix, rec, x, y + step * (float)i, w, step);
    }
}

}  // namespace

// Hash lookup with linear probing. The mask works as a modulo only if lookupSlots is a power of
// two. The probe count is bounded, so a full table still ends the search.
const ThemeSkin* skinLookup(const Theme* theme, const char* name) {
    if (!theme || !name || !name[0] || !theme->skins || !theme->lookup || theme->lookupSlots <= 0) return nullptr;
    if (strlen(name) >= (size_t)SKIN_NAME_MAX) return nullptr;
    uint32_t h = nameHash(name);
    uint32_t mask = (uint32_t)theme->lookupSlots - 1;
    for (int probe = 0; probe < theme->lookupSlots; probe++) {
        const SkinLookupSlot& s = theme->lookup[(h + (uint32_t)probe) & mask];
        // An empty slot ends the search, so clearing a single slot would hide names that were
        // placed beyond it.
        if (s.indexPlusOne == 0) return nullptr;
        if (s.hash == h && strncmp(s.name, name, SKIN_NAME_MAX) == 0) {
            int index = s.indexPlusOne - 1;
            // An entry that points past the current skins counts as not found.
            if (index < 0 || index >= theme->skinCount) return nullptr;
            return &theme->skins[index];
        }
    }
    return nullptr;
}

// The result says whether the skin exists, not whether anything was drawn: a measure pass and an
// empty or non-finite rectangle also return true.
bool skinDraw(SkinContext* ctx, const char* name, const SkinDrawParams* p) {
    if (!ctx || !p) return false;
    const ThemeSkin* skin = skinLookup(ctx->theme, name);
    if (!skin) return false;
    if (ctx->measuring) return true;
    // The negated comparisons also catch NaN sizes; infinite sizes are caught by the next test.
    if (!(p->w > 0) || !(p->h > 0) || !std::isfinite(p->x) || !std::isfinite(p->y)) return true;
    if (!std::isfinite(p->w) || !std::isfinite(p->h)) return true;
    SkinDrawRecord rec = {};
    rec.x = p->x;
    rec.y = p->y;
    rec.w = p->w;
    rec.h = p->h;
    rec.value = clampValue(p->value);
    rec.value2 = clampValue(p->value2);
    rec.value3 = clampValue(p->value3);
    rec.textScale = p->textScale;
    // Only the low byte counts, so a state of 0x100 becomes 0 and then normal.
    rec.state = (uint8_t)(p->state & 0xFF);
    if (rec.state == 0) rec.state = SKIN_STATE_NORMAL;
    rec.font = ctx->font;
    rec.globals = &ctx->theme->globals;
    rec.text = p->text;
    rec.layerHook = ctx->layerHook;
    rec.layerHookData = ctx->layerHookData;
    rec.shapeHook = ctx->shapeHook;
    rec.shapeHookData = ctx->shapeHookData;
    if (skin->isRegion)
        regionSkinDraw(ctx, skin, &rec);
    else
        skinDrawLayers(ctx->renderer, ctx->theme, skin->firstRoot, SKIN_TRANSFORM_IDENTITY, &rec, 0);
    return true;
}

bool skinHasText(const SkinContext* ctx, const char* name) {
    if (!ctx) return false;
    const ThemeSkin* skin = skinLookup(ctx->theme, name);
    return skin && skin->hasText;
}

// Borders and corners are logical units, as the rectangle is: the renderer
// maps both to device pixels with the same scale.
void regionSkinDraw(SkinContext* ctx, const ThemeSkin* skin, const SkinDrawRecord* rec) {
    if (!ctx || !skin || !rec) return;
    const SkinRegion& g = skin->region;
    float L = g.border_left, T = g.border_top, R = g.border_right, B = g.border_bottom;
    float TL = g.corner_tl, TR = g.corner_tr, BR = g.corner_br, BL = g.corner_bl;
    float x = rec->x, y = rec->y, x1 = rec->x + rec->w, y1 = rec->y + rec->h;
    // The centre is what the borders leave: width 100 with borders 10 and 20 gives 70. When the
    // borders use up the rectangle this is zero or negative, and the centre and the edges along
    // that direction are left out while the corners are still drawn.
    float cw = (x1 - R) - (x + L), ch = (y1 - B) - (y + T);
    if (cw > 0 && ch > 0) partDraw(ctx, skin, "_center", rec, x + L, y + T, cw, ch);
    // Without a cell size of its own, a tiled edge uses the border's thickness, which makes its
    // cells roughly square.
    float cellW = g.cell_width, cellH = g.cell_height;
    if (cw > 0 && T > 0)
        edgeDraw(ctx, skin, "_top", rec, g.edge_top == 1, cellW > 0 ? cellW : g.border_top, true, x + L, y, cw, T);
    if (cw > 0 && B > 0)
        edgeDraw(ctx, skin, "_bottom", rec, g.edge_bottom == 1, cellW > 0 ? cellW : g.border_bottom, true, x + L,
                 y1 - B, cw, B);
    if (ch > 0 && L > 0)
        edgeDraw(ctx, skin, "_left", rec, g.edge_left == 1, cellH > 0 ? cellH : g.border_left, false, x, y + T, L, ch);
    if (ch > 0 && R > 0)
        edgeDraw(ctx, skin, "_right", rec, g.edge_right == 1, cellH > 0 ? cellH : g.border_right, false, x1 - R,
                 y + T, R, ch);
    // Corners are squares with sizes independent of the borders. They come last, so a corner
    // larger than the border covers the ends of the edges.
    partDraw(ctx, skin, "_tl", rec, x, y, TL, TL);
    partDraw(ctx, skin, "_tr", rec, x1 - TR, y, TR, TR);
    partDraw(ctx, skin, "_br", rec, x1 - BR, y1 - BR, BR, BR);
    partDraw(ctx, skin, "_bl", rec, x, y1 - BL, BL, BL);
}

void regionPartDraw(SkinContext* ctx, const ThemeSkin* skin, const char* suffix, const SkinDrawRecord* rec, float x,
                    float y, float w, float h) {
    // A part is a skin of its own, found under the region's name plus the suffix: "panel" and
    // "_tl" give "panel_tl". A missing part draws nothing. Its layers are drawn directly, not
    // through skinDraw, so a part never expands into nine parts again.
    if (!ctx || !skin || !suffix || !rec) return;
    char name[SKIN_NAME_MAX * 2];
    size_t a = strnlen(skin->name, SKIN_NAME_MAX), b = strlen(suffix);
    // The joined name must leave room for the terminator, which the second copy brings along with
    // the suffix.
    if (a + b > (size_t)SKIN_NAME_MAX - 1) return;
    memcpy(name, skin->name, a);
    memcpy(name + a, suffix, b + 1);
    const ThemeSkin* part = skinLookup(ctx->theme, name);
    if (!part) return;
    // A part keeps the values, state, text and hooks of the whole control; only the rectangle
    // differs.
    SkinDrawRecord copy = *rec;
    copy.x = x;
    copy.y = y;
    copy.w = w;
    copy.h = h;
    skinDrawLayers(ctx->renderer, ctx->theme, part->firstRoot, SKIN_TRANSFORM_IDENTITY, &copy, 0);
}

// skinDraw copies the hook and its data into the record, so a change applies from the next
// skinDraw on.
void contextSetLayerHook(SkinContext* ctx, SkinLayerHook hook, void* userData) {
    if (!ctx) return;
    ctx->layerHook = hook;
    ctx->layerHookData = userData;
}

// Independent of the layer hook, and picked up by skinDraw in the same way.
void contextSetShapeHook(SkinContext* ctx, SkinShapeHook hook, void* userData) {
    if (!ctx) return;
    ctx->shapeHook = hook;
    ctx->shapeHookData = userData;
}
