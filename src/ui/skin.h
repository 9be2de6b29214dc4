#pragma once
// Editing of skin layer forests: insert, move, remove, duplicate, copy from
// another theme, fork or replace a whole skin. Moves and removals compact the
// pool into tree order, so pool indexes do not survive them. Main thread only.
#include "ui/theme.h"

int skinLayerAppend(Theme* theme, const char* skinName, int parent, int anchor, const SkinLayer* templ);
int skinLayerReorder(Theme* theme, int index, int newParent, int position);
int skinLayerRemove(Theme* theme, int index);
int skinLayerDuplicate(Theme* theme, int index);
int skinLayerCopyFrom(Theme* dst, const char* skinName, const Theme* src, int srcIndex, int parent, int anchor);
int skinForkIntoDocument(Theme* dst, const Theme* src, const char* skinName);
int skinReplaceFrom(Theme* dst, const Theme* src, const char* skinName);
void skinCompactPool(Theme* theme);

// Steps of the operations above.
SkinLayer* skinLayerAlloc(Theme* theme, ThemeSkin* skin);
void skinLayerLink(Theme* theme, ThemeSkin* skin, int parent, int layer, int position);
int skinLayerCopyTree(Theme* dst, int skinIndex, const Theme* src, int srcIndex, int parent, int anchor);
int skinLayerContains(const Theme* theme, int root, int index);
int skinLayerHeight(const Theme* theme, int index);
int skinSubtreeSize(const Theme* theme, int index);
int skinLayerDepth(const Theme* theme, int index);
// Registry index of the skin whose forest holds index, -1 when orphaned.
int skinLayerOwner(const Theme* theme, int index);
