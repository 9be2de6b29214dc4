/*
 * Edits the trees of layers that make up the skins of a theme. Layers of all skins share one pool
 * and are tied together by index: a layer holds its parent, first child and next sibling, and a
 * skin holds its first root, so -1 ends a list. An edit checks its arguments, links or unlinks
 * layers, and then either leaves the pool as it is (append, copy) or compacts it (move, remove),
 * which renumbers layers across the whole theme. Growing the pool can move it, so indexes rather
 * than pointers are carried across an allocation.
 */
#include "ui/skin.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

// Also false for a null theme or a missing pool, so the walks below use it both as the end test
// for a -1 link and as protection against a link that leaves the pool.
static int validIndex(const Theme* t, int i) { return t && t->layers && i >= 0 && i < t->layerCount; }

// A layer contains itself: root equal to index gives 1. skinLayerReorder relies on this to refuse
// a layer as its own parent.
int skinLayerContains(const Theme* theme, int root, int index) {
    // Walk up from index: cheaper than a subtree search and bounded by depth.
    if (!validIndex(theme, root) || !validIndex(theme, index)) return 0;
    int at = index;
    // The step limit ends the walk if the parent links form a cycle.
    for (int guard = 0; at >= 0 && guard <= SKIN_DEPTH_CAP + 1; guard++) {
        if (at == root) return 1;
        if (!validIndex(theme, at)) return 0;
        at = theme->layers[at].parent;
    }
    return 0;
}

// A layer does not record its skin, so each root of each skin is tried until one contains index.
// The cost grows with the number of roots times the depth, and an unlinked layer gives -1.
int skinLayerOwner(const Theme* theme, int index) {
    if (!validIndex(theme, index)) return -1;
    for (int s = 0; s < theme->skinCount; s++) {
        const ThemeSkin* skin = &theme->skins[s];
        int at = skin->firstRoot;
        for (int r = 0; r < skin->rootCount && validIndex(theme, at); r++) {
            if (skinLayerContains(theme, at, index)) return s;
            at = theme->layers[at].nextSibling;
        }
    }
    return -1;
}

// Counts the parents above a layer: a root has depth 0, and so does an invalid index, which
// skinLayerCopyTree uses for parent -1. The result stops at SKIN_DEPTH_CAP + 1 when the chain is
// longer or cyclic.
int skinLayerDepth(const Theme* theme, int index) {
    int depth = 0;
    int at = validIndex(theme, index) ? theme->layers[index].parent : -1;
    while (validIndex(theme, at) && depth <= SKIN_DEPTH_CAP) {
        depth++;
        at = theme->layers[at].parent;
    }
    return depth;
}

// Height in levels below the layer: a leaf gives 0, a layer with one level of children 1.
static int heightAt(const Theme* theme, int index, int depth) {
    // Returning the depth here, not 0, keeps the total above the cap, so skinLayerReorder refuses
    // a tree that is too deep to measure.
    if (depth > SKIN_DEPTH_CAP) return depth;
    int best = 0;
    int child = theme->layers[index].firstChild;
    for (int i = 0; i < theme->layers[index].childCount && validIndex(theme, child); i++) {
        int h = 1 + heightAt(theme, child, depth + 1);
        if (h > best) best = h;
        child = theme->layers[child].nextSibling;
    }
    return best;
}

int skinLayerHeight(const Theme* theme, int index) { return validIndex(theme, index) ? heightAt(theme, index, 0) : 0; }

// Counts the layer itself and everything below it, down to the depth cap.
static int sizeAt(const Theme* theme, int index, int depth) {
    if (depth > SKIN_DEPTH_CAP) return 0;
    int n = 1;
    int child = theme->layers[index].firstChild;
    for (int i = 0; i < theme->layers[index].childCount && validIndex(theme, child); i++) {
        n += sizeAt(theme, child, depth + 1);
        child = theme->layers[child].nextSibling;
    }
    return n;
}

int skinSubtreeSize(const Theme* theme, int index) { return validIndex(theme, index) ? sizeAt(theme, index, 0) : 0; }

// Takes the next free pool entry and counts it in the skin, but does not link it. The caller must
// link it with skinLayerLink or linkAfter, since the next compaction drops layers that no root
// reaches. The pointer holds only until the pool grows again.
SkinLayer* skinLayerAlloc(Theme* theme, ThemeSkin* skin) {
    if (!theme || !skin) return nullptr;
    // The skin is remembered by index and looked up again after the reserve, so a pointer taken
    // before it is not used afterwards.
    int skinIndex = (int)(skin - theme->skins);
    if (skinPoolReserve(theme, theme->layerCount + 1) != 0) return nullptr;
    skin = &theme->skins[skinIndex];
    SkinLayer* layer = &theme->layers[theme->layerCount++];
    skinLayerInit(layer);
    skin->layerCount++;
    return layer;
}

// A negative parent selects the root list, whose head and count live in the skin instead of in a
// layer.
static int* listHead(Theme* theme, ThemeSkin* skin, int parent) {
    return parent >= 0 ? &theme->layers[parent].firstChild : &skin->firstRoot;
}
static int* listCount(Theme* theme, ThemeSkin* skin, int parent) {
    return parent >= 0 ? &theme->layers[parent].childCount : &skin->rootCount;
}

// Inserts at a position among the siblings: 0 or less puts the layer first, a position past the
// end puts it last. With A B C and position 2 the loop stops at B and the result is A B X C. The
// layer must not be in a list already, and the indexes are not checked here.
void skinLayerLink(Theme* theme, ThemeSkin* skin, int parent, int layer, int position) {
    theme->layers[layer].parent = parent;
    int* head = listHead(theme, skin, parent);
    if (position <= 0 || *head < 0) {
        theme->layers[layer].nextSibling = *head;
        *head = layer;
    } else {
        int at = *head;
        for (int i = 1; i < position && theme->layers[at].nextSibling >= 0; i++) at = theme->layers[at].nextSibling;
        theme->layers[layer].nextSibling = theme->layers[at].nextSibling;
        theme->layers[at].nextSibling = layer;
    }
    (*listCount(theme, skin, parent))++;
}

// Inserts directly behind a known sibling. A negative anchor means first in the list, not last, so
// callers that copy a list in order pass the previous copy as the anchor. The anchor must already
// be a child of the same parent.
static void linkAfter(Theme* theme, ThemeSkin* skin, int parent, int layer, int anchor) {
    theme->layers[layer].parent = parent;
    if (anchor < 0) {
        int* head = listHead(theme, skin, parent);
        theme->layers[layer].nextSibling = *head;
        *head = layer;
    } else {
        theme->layers[layer].nextSibling = theme->layers[anchor].nextSibling;
        theme->layers[anchor].nextSibling = layer;
    }
    (*listCount(theme, skin, parent))++;
}

// Takes a layer out of its sibling list but leaves its own child links alone, so the whole subtree
// goes with it and can be linked elsewhere or dropped.
static void unlink(Theme* theme, ThemeSkin* skin, int index) {
    int parent = theme->layers[index].parent;
    int* head = listHead(theme, skin, parent);
    if (*head == index) {
        *head = theme->layers[index].nextSibling;
    } else {
        // Siblings are linked one way only, so the predecessor has to be searched from the head.
        // The guard ends the search if the list is cyclic.
        for (int at = *head, guard = 0; validIndex(theme, at) && guard < theme->layerCount;
             at = theme->layers[at].nextSibling, guard++) {
            if (theme->layers[at].nextSibling == index) {
                theme->layers[at].nextSibling = theme->layers[index].nextSibling;
                break;
            }
        }
    }
    (*listCount(theme, skin, parent))--;
    theme->layers[index].nextSibling = -1;
    theme->layers[index].parent = -1;
}

// Adds one layer behind anchor, or first in the list when anchor is -1, and returns its index. All
// checks come before the allocation, so a refusal leaves the forest as it was. Nothing is
// compacted, so indexes the caller holds stay valid.
int skinLayerAppend(Theme* theme, const char* skinName, int parent, int anchor, const SkinLayer* templ) {
    int skinIndex = themeSkinIndex(theme, skinName);
    if (skinIndex < 0) {
        LOGF(LOG_ERROR, "skin: skinLayerAppend refused: unknown type '%s'", skinName ? skinName : "");
        return -1;
    }
    // An invalid parent has owner -1 and is refused by the same test.
    if (parent >= 0 && skinLayerOwner(theme, parent) != skinIndex) {
        LOGF(LOG_ERROR, "skin: skinLayerAppend refused: parent outside '%s'", skinName);
        return -1;
    }
    // Roots of all skins share parent -1, so equal parents do not prove that the anchor is in this
    // skin; the owner is compared as well.
    if (anchor >= 0 && (!validIndex(theme, anchor) || theme->layers[anchor].parent != parent ||
                        skinLayerOwner(theme, anchor) != skinIndex)) {
        LOGF(LOG_ERROR, "skin: skinLayerAppend refused: anchor sibling mismatch");
        return -1;
    }
    // A parent at depth SKIN_DEPTH_CAP - 2 is the deepest allowed, which puts the new layer at
    // SKIN_DEPTH_CAP - 1, the same limit skinLayerReorder keeps.
    if (parent >= 0 && skinLayerDepth(theme, parent) > SKIN_DEPTH_CAP - 2) {
        LOGF(LOG_ERROR, "skin: skinLayerAppend refused: nesting beyond cap (%d)", SKIN_DEPTH_CAP);
        return -1;
    }
    SkinLayer copy;
    if (templ) copy = *templ;  // the template may live in the pool that grows
    SkinLayer* layer = skinLayerAlloc(theme, &theme->skins[skinIndex]);
    if (!layer) {
        LOGF(LOG_ERROR, "skin: skinLayerAppend refused: caps exhausted");
        return -1;
    }
    int index = (int)(layer - theme->layers);
    // Only the template's own settings are taken. Its links name its own relatives, and keeping
    // them would hang the same children under two parents.
    if (templ) {
        *layer = copy;
        layer->firstChild = -1;
        layer->childCount = 0;
        layer->nextSibling = -1;
        layer->parent = -1;
        layer->visible = layer->visible ? 1 : 0;
    }
    linkAfter(theme, &theme->skins[skinIndex], parent, index, anchor);
    return index;
}

// State of one compaction: map gives the new index of each old one, -1 while unvisited, and next
// is the next free new index.
struct CompactScratch {
    int* map;
    int next;
};

// Numbers a layer before its children, so a subtree ends up as one unbroken range. If root 5 has
// the leaves 2 and 7 as children, they become 0, 1 and 2. A layer that already has a number is
// skipped, which ends cycles.
static void compactVisit(const Theme* theme, CompactScratch* c, int index, int depth) {
    if (!validIndex(theme, index) || c->map[index] >= 0 || depth > SKIN_DEPTH_CAP) return;
    c->map[index] = c->next++;
    int child = theme->layers[index].firstChild;
    for (int i = 0; i < theme->layers[index].childCount && validIndex(theme, child); i++) {
        compactVisit(theme, c, child, depth + 1);
        child = theme->layers[child].nextSibling;
    }
}

// Rewrites the pool in tree order, skin by skin, and drops layers that no root reaches; this is
// how skinLayerRemove gives entries back. Pool indexes held by a caller are stale afterwards. If
// memory runs out, the pool and its numbering stay as they were.
void skinCompactPool(Theme* theme) {
    if (!theme || !theme->layers || theme->layerCapacity <= 0) return;
    int* map = (int*)themeRealloc(nullptr, (size_t)theme->layerCapacity * sizeof(int));
    SkinLayer* pool = map ? (SkinLayer*)themeRealloc(nullptr, (size_t)theme->layerCapacity * sizeof(SkinLayer)) : nullptr;
    if (!map || !pool) {
        LOGF(LOG_ERROR, "skin: skin pool compaction allocation failed");
        free(map);
        free(pool);
        return;
    }
    for (int i = 0; i < theme->layerCapacity; i++) map[i] = -1;
    CompactScratch c = {map, 0};
    for (int s = 0; s < theme->skinCount; s++) {
        ThemeSkin* skin = &theme->skins[s];
        int first = -1;
        int roots = 0;
        for (int at = skin->firstRoot, guard = 0; validIndex(theme, at) && guard < theme->layerCount;
             at = theme->layers[at].nextSibling, guard++) {
            if (map[at] >= 0) break;  // a cycle or a layer of another skin
            compactVisit(theme, &c, at, 0);
            if (first < 0) first = map[at];
            roots++;
        }
        // From here the skin uses the new numbering while the pool still holds the old one, so no
        // forest may be walked until the pool is copied back.
        skin->firstRoot = first;
        skin->rootCount = roots;
    }
    // A link to a layer that was not reached becomes -1 rather than a stale number.
    auto remap = [&](int i) { return validIndex(theme, i) ? map[i] : -1; };
    for (int i = 0; i < theme->layerCount; i++) {
        if (map[i] < 0) continue;
        // Layers are gathered in a second pool because a new index may be that of a layer not yet
        // moved, which writing in place would destroy.
        SkinLayer l = theme->layers[i];
        l.firstChild = remap(l.firstChild);
        l.nextSibling = remap(l.nextSibling);
        l.parent = remap(l.parent);
        pool[map[i]] = l;
    }
    // Copying back keeps the theme's own pool block and its capacity.
    memcpy(theme->layers, pool, (size_t)c.next * sizeof(SkinLayer));
    theme->layerCount = c.next;
    free(pool);
    free(map);
}

// Moves a subtree within its own skin; a negative newParent makes it a root. On success the pool
// is compacted, so index and other held indexes must be looked up again.
int skinLayerReorder(Theme* theme, int index, int newParent, int position) {
    if (!validIndex(theme, index)) {
        LOGF(LOG_ERROR, "skin: skinLayerReorder refused: bad index");
        return -1;
    }
    int owner = skinLayerOwner(theme, index);
    if (owner < 0) {
        LOGF(LOG_ERROR, "skin: skinLayerReorder refused: orphaned index %d", index);
        return -1;
    }
    ThemeSkin* skin = &theme->skins[owner];
    if (newParent >= 0) {
        if (skinLayerOwner(theme, newParent) != owner) {
            LOGF(LOG_ERROR, "skin: skinLayerReorder refused: destination outside '%s'", skin->name);
            return -1;
        }
        // Linking a layer below itself would cut the subtree off from the roots and close it into
        // a cycle.
        if (skinLayerContains(theme, index, newParent)) {
            LOGF(LOG_ERROR, "skin: skinLayerReorder refused: destination inside the moved subtree");
            return -1;
        }
    }
    int depth = newParent >= 0 ? skinLayerDepth(theme, newParent) + 1 : 0;
    // The deepest layer of the moved subtree lands at depth plus height. With depth 2 and height 3
    // that is level 5, which needs a cap of at least 6.
    if (depth + skinLayerHeight(theme, index) >= SKIN_DEPTH_CAP) {
        LOGF(LOG_ERROR, "skin: skinLayerReorder refused: nesting beyond cap (%d)", SKIN_DEPTH_CAP);
        return -1;
    }
    // Position counts among the siblings that remain after the unlinking: moving A in A B C to
    // position 1 gives B A C.
    unlink(theme, skin, index);
    skinLayerLink(theme, skin, newParent, index, position);
    skinCompactPool(theme);
    return 0;
}

// Removes a layer with its whole subtree. Unlinking makes them unreachable, and the compaction
// then frees their entries and renumbers the rest.
int skinLayerRemove(Theme* theme, int index) {
    if (!validIndex(theme, index)) {
        LOGF(LOG_ERROR, "skin: skinLayerRemove refused: bad index");
        return -1;
    }
    int owner = skinLayerOwner(theme, index);
    if (owner < 0) {
        LOGF(LOG_ERROR, "skin: skinLayerRemove refused: orphaned index %d", index);
        return -1;
    }
    ThemeSkin* skin = &theme->skins[owner];
    int size = skinSubtreeSize(theme, index);
    unlink(theme, skin, index);
    // Compaction recounts roots but not a skin's layers, so the subtree is subtracted here.
    skin->layerCount -= size;
    skinCompactPool(theme);
    return 0;
}

// A palette reference is an index into the source theme's variables, so it is matched by name in
// the destination. When no variable has that name, the slot becomes a literal colour.
static void relinkColor(ColorSlot* slot, const Theme* dst, const Theme* src) {
    if (slot->ref < 0 || slot->ref >= src->paletteVarCount) return;
    int v = themePaletteVarFind(dst, src->paletteVars[slot->ref].name);
    slot->ref = v >= 0 ? v : COLOR_REF_LITERAL;
}

// Copies a layer, links the copy, then copies its children below it. Passing each copied child as
// the anchor of the next keeps their order.
static int copyTreeAt(Theme* dst, int skinIndex, const Theme* src, int srcIndex, int parent, int anchor, int depth) {
    if (depth > SKIN_DEPTH_CAP || !validIndex(src, srcIndex)) return -1;
    SkinLayer source = src->layers[srcIndex];  // src may be dst: its pool can move
    SkinLayer* layer = skinLayerAlloc(dst, &dst->skins[skinIndex]);
    if (!layer) return -1;
    int index = (int)(layer - dst->layers);
    *layer = source;
    // The copied links are indexes of the source tree; the copy's own links are built by
    // linkAfter.
    layer->firstChild = -1;
    layer->childCount = 0;
    layer->nextSibling = -1;
    layer->parent = -1;
    if (dst != src) {
        relinkColor(&layer->fill.color, dst, src);
        relinkColor(&layer->fill.color2, dst, src);
        relinkColor(&layer->fill.mid, dst, src);
        relinkColor(&layer->fill.mid2, dst, src);
        relinkColor(&layer->stroke.color, dst, src);
        relinkColor(&layer->effectColor, dst, src);
    }
    linkAfter(dst, &dst->skins[skinIndex], parent, index, anchor);
    int previous = -1;
    // The children are followed from the saved source, since the copy's links were reset and the
    // layer pointer may be stale once a recursive call has grown the pool.
    int child = source.firstChild;
    for (int i = 0; i < source.childCount && validIndex(src, child); i++) {
        int next = src->layers[child].nextSibling;
        int copied = copyTreeAt(dst, skinIndex, src, child, index, previous, depth + 1);
        if (copied < 0) return -1;
        previous = copied;
        child = next;
    }
    return index;
}

int skinLayerCopyTree(Theme* dst, int skinIndex, const Theme* src, int srcIndex, int parent, int anchor) {
    if (!dst || !src || skinIndex < 0 || skinIndex >= dst->skinCount) return -1;
    // Adds one level only when there is a parent, so a copied root starts at depth 0.
    return copyTreeAt(dst, skinIndex, src, srcIndex, parent, anchor, skinLayerDepth(dst, parent) + (parent >= 0));
}

// Places the copy directly behind the original, under the same parent, and returns its index.
// Other indexes stay valid.
int skinLayerDuplicate(Theme* theme, int index) {
    if (!validIndex(theme, index)) {
        LOGF(LOG_ERROR, "skin: skinLayerDuplicate refused: bad index");
        return -1;
    }
    int owner = skinLayerOwner(theme, index);
    if (owner < 0) {
        LOGF(LOG_ERROR, "skin: skinLayerDuplicate refused: orphaned index %d", index);
        return -1;
    }
    return skinLayerCopyTree(theme, owner, theme, index, theme->layers[index].parent, index);
}

// Applies the parent and anchor rules of skinLayerAppend to a whole subtree, but refuses without
// logging.
int skinLayerCopyFrom(Theme* dst, const char* skinName, const Theme* src, int srcIndex, int parent, int anchor) {
    if (!dst || !src || !validIndex(src, srcIndex)) return -1;
    int skinIndex = themeSkinIndex(dst, skinName);
    if (skinIndex < 0) return -1;
    if (parent >= 0 && skinLayerOwner(dst, parent) != skinIndex) return -1;
    if (anchor >= 0 && (!validIndex(dst, anchor) || dst->layers[anchor].parent != parent ||
                        skinLayerOwner(dst, anchor) != skinIndex))
        return -1;
    // Copying a layer into its own subtree would copy the copies as it goes.
    if (dst == src && parent >= 0 && skinLayerContains(dst, srcIndex, parent)) return -1;
    return skinLayerCopyTree(dst, skinIndex, src, srcIndex, parent, anchor);
}

// Copies a skin from another theme under the same name. A name that dst already has counts as
// success and is left untouched.
int skinForkIntoDocument(Theme* dst, const Theme* src, const char* skinName) {
    if (!dst || !src || !skinName) return -1;
    if (themeSkinFind(dst, skinName)) return 0;
    const ThemeSkin* from = themeSkinFind(src, skinName);
    if (!from) {
        LOGF(LOG_ERROR, "skin: skinForkIntoDocument refused: '%s' unresolved", skinName);
        return -1;
    }
    if (skinRegistryReserve(dst, dst->skinCount + 1) != 0 ||
        skinPoolReserve(dst, dst->layerCount + from->layerCount) != 0) {
        LOGF(LOG_ERROR, "skin: skinForkIntoDocument refused: allocation failed");
        return -1;
    }
    ThemeSkin entry = *from;
    // The copied entry still describes src's forest. Its list and counts start empty because
    // linking and allocating fill them again.
    entry.firstRoot = -1;
    entry.rootCount = 0;
    entry.layerCount = 0;
    int skinIndex = dst->skinCount;
    dst->skins[dst->skinCount++] = entry;
    int poolBefore = dst->layerCount;
    int previous = -1;
    int at = from->firstRoot;
    for (int r = 0; r < from->rootCount && validIndex(src, at); r++) {
        int copied = skinLayerCopyTree(dst, skinIndex, src, at, -1, previous);
        if (copied < 0) {
            // The new entry is the last skin and its layers are the tail of the pool, so cutting
            // both counts back undoes the partial copy.
            dst->skinCount--;
            dst->layerCount = poolBefore;
            LOGF(LOG_ERROR, "skin: skinForkIntoDocument refused: caps exhausted mid-copy");
            themeRebuildSkinLookup(dst);
            return -1;
        }
        previous = copied;
        at = src->layers[at].nextSibling;
    }
    themeRebuildSkinLookup(dst);
    return 0;
}

// Replaces the layers of a skin in place, so the skin keeps its registry index. A skin missing
// from dst is forked instead, and replacing within one theme does nothing.
int skinReplaceFrom(Theme* dst, const Theme* src, const char* skinName) {
    if (!dst || !src || !skinName || !skinName[0]) return -1;
    const ThemeSkin* from = themeSkinFind(src, skinName);
    if (!from) return -1;
    if (dst == src) return 0;
    int skinIndex = themeSkinIndex(dst, skinName);
    if (skinIndex < 0) return skinForkIntoDocument(dst, src, skinName);
    // Each removal compacts the pool and renumbers the roots, so the first root is read afresh on
    // every turn.
    while (dst->skins[skinIndex].rootCount > 0 && dst->skins[skinIndex].firstRoot >= 0)
        if (skinLayerRemove(dst, dst->skins[skinIndex].firstRoot) != 0) return -1;
    ThemeSkin* to = &dst->skins[skinIndex];
    to->region = from->region;
    to->isRegion = from->isRegion;
    to->hasText = from->hasText;
    int previous = -1;
    int at = from->firstRoot;
    for (int r = 0; r < from->rootCount && validIndex(src, at); r++) {
        int copied = skinLayerCopyTree(dst, skinIndex, src, at, -1, previous);
        if (copied < 0) return -1;
        previous = copied;
        at = src->layers[at].nextSibling;
    }
    themeRebuildSkinLookup(dst);
    return 0;
}
