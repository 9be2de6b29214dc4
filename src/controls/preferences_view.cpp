// The preferences view: a page list, a scrolling page of labelled rows drawn
// by their kind's handler, a restore button behind a confirmation box, and a
// description box for the row under the pointer.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/checkbox.h"
#include "controls/colorpicker.h"
#include "controls/combo.h"
#include "controls/curve.h"
#include "controls/group.h"
#include "controls/label.h"
#include "controls/number_field.h"
#include "controls/preferences.h"
#include "controls/scroll_area.h"
#include "controls/slider.h"
#include "controls/textbox.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

constexpr int32_t PREF_KEY_NAME_MAX = 96;
// Mouse codes share the low 16 bits of a binding with the codes from keyFilter; the modifiers sit
// above them.
constexpr int32_t PREF_CODE_MIDDLE = 257, PREF_CODE_BACK = 258, PREF_CODE_FORWARD = 259;
constexpr float PREF_NUMBER_BOX = 60.0f;

// Only null selects the fallback; an empty string is kept.
const char* orDefault(const char* text, const char* fallback) { return text ? text : fallback; }
const char* orEmpty(const char* text) { return text ? text : ""; }
// Null and empty count as equal, so rows without a section or group fall together.
bool sameText(const char* a, const char* b) { return strcmp(orEmpty(a), orEmpty(b)) == 0; }

// Without a theme this returns a zeroed record, so callers can read sizes without a test and get
// 0.
const ThemeGlobals& globals(UiContext* ctx) {
    static const ThemeGlobals none = {};
    ThemeGlobals* g = contextGlobals(ctx);
    return g ? *g : none;
}

float lineHeight(UiContext* ctx) { return fontLineHeight(contextFont(ctx)); }

float textW(UiContext* ctx, const char* text) {
    UiFont* f = contextFont(ctx);
    return f && text ? textWidthStr(f, text) : 0;
}

float minf(float a, float b) { return a < b ? a : b; }

void placeAt(UiContext* ctx, float x, float y) {
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
}

// Text is drawn only with a font and a renderer, and not in a measuring pass.
bool drawing(UiContext* ctx) { return contextFont(ctx) && !contextMeasuring(ctx) && contextRenderer(ctx); }

void textAt(UiContext* ctx, const char* text, const char* colourName, float x, float y) {
    if (!drawing(ctx) || !text) return;
    float c[4];
    controlColor(ctx, colourName, c);
    textDrawStr(contextRenderer(ctx), contextFont(ctx), text, c, x, y);
}

// Half away from zero, then into the integer bounds.
int32_t roundClamp(float v, int32_t lo, int32_t hi) {
    long r = lroundf(v);
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return (int32_t)r;
}

// An int value through a float number field; 1 when a new value was stored,
// else the field's own result.
int32_t intNumberField(UiContext* ctx, const PrefRow* row, PrefSlot* slot, int32_t* value, float width,
                       int32_t* stored) {
    int32_t lo = (int32_t)row->min, hi = (int32_t)row->max;
    float f = (float)*value;
    int32_t r = numberInput(ctx, "", &slot->textState, slot->numberText, (int32_t)sizeof slot->numberText, &f,
                            (float)lo, (float)hi, 1, width, 0);
    int32_t v = roundClamp(f, lo, hi);
    if (stored) *stored = 0;
    // A value outside the row's bounds is pulled in and reported as a change even without an edit:
    // 15 in a row from 0 to 10 is stored as 10.
    if (v != *value) {
        *value = v;
        if (stored) *stored = 1;
        return 1;
    }
    return r;
}

// The larger of check box and text line. toggleAt centres by it and prefKindToggleCount places its
// number field after it, so both must use the same size.
float toggleSide(UiContext* ctx) {
    float s = globals(ctx).checkbox_size;
    float lh = lineHeight(ctx);
    return s > lh ? s : lh;
}

int32_t toggleAt(UiContext* ctx, int32_t* value, const PrefColumns* c, float top) {
    float s = toggleSide(ctx);
    placeAt(ctx, c->valueX, top + (c->rowHeight - s) / 2);
    return checkboxToggle(ctx, "", value);
}

// The launcher's filter maps keys; without one only mouse buttons bind.
int32_t keyCapture(UiContext* ctx, PrefSlot* slot, int32_t* value, int32_t* done) {
    PreferencesPanel* panel = slot->panel;
    // The slot's address is the focus id, the same one that prefKindKey sets when capture starts.
    // The result and done are 1 once a binding is stored; waiting and cancelling both return 0.
    ControlId id = idFromPointer(slot);
    *done = 0;
    // Focus that moved elsewhere ends the capture and leaves the binding as it was.
    if (!focusIs(ctx, id)) {
        slot->capturing = 0;
        return 0;
    }
    int32_t n = contextKeyLogCount(ctx);
    for (int32_t i = 0; i < n; i++) {
        const KeyLogEntry* e = contextKeyLogEntry(ctx, i);
        // Releases and auto-repeats are passed over, so a key held down since before the capture
        // does not bind by repeating.
        if (!e || !e->pressed || e->repeat) continue;
        uint32_t mods = e->modifiers & PLATFORM_MOD_MASK;
        // Plain Backspace clears the binding to 0. With a modifier it goes on to the filter like
        // other keys.
        if (e->keyCode == KEY_BACKSPACE && mods == 0) {
            *value = 0;
            *done = 1;
            break;
        }
        if (e->keyCode == KEY_ESCAPE) {
            // Cancels here and must not also close the window.
            contextKeyConsume(ctx, KEY_ESCAPE);
            slot->capturing = 0;
            focusClear(ctx);
            return 0;
        }
        if (panel && panel->keyFilter) {
            // The filter runs after the Backspace and Escape tests, so it does not see Escape or
            // plain Backspace. A result below 1 rejects the key and the loop tries the next entry.
            int32_t code = panel->keyFilter(panel->userData, e, panel);
            // Modifiers go above bit 15 and the code below: modifier bits 1 with code 65 give
            // 65536 + 65 = 65601. The code must fit in 16 bits or it would mix with the modifiers.
            if (code >= 1) {
                *value = (int32_t)(mods << 16) | code;
                *done = 1;
                break;
            }
        }
    }
    // Mouse buttons are looked at only if no key was bound in this frame.
    if (!*done) {
        // This test guards the middle button only; back and forward are taken without it.
        bool open = !contextWindowInputBlocked(ctx) && !contextActiveAny(ctx);
        int32_t code = 0;
        if (open && (contextButtonsHeld(ctx) & 4u)) code = PREF_CODE_MIDDLE;
        else if (contextBackPressed(ctx)) code = PREF_CODE_BACK;
        else if (contextForwardPressed(ctx)) code = PREF_CODE_FORWARD;
        if (code) {
            *value = (int32_t)((contextModifiers(ctx) & PLATFORM_MOD_MASK) << 16) | code;
            *done = 1;
        }
    }
    if (!*done) return 0;
    // Ended before prefKindKey picks its text, so the new binding's name appears in the same
    // frame.
    slot->capturing = 0;
    focusClear(ctx);
    return 1;
}

void columnsMeasure(UiContext* ctx, const PrefRow* rows, int32_t count, const char* page, bool indentLabels,
                    PrefColumns* c) {
    // Finds column positions that fit the rows of one page, or of the whole table when page is
    // null. It reads the cursor and the container width, so call it where the rows will be drawn.
    const ThemeGlobals& g = globals(ctx);
    float rowH = 2 * g.textbox_pad_y + lineHeight(ctx);
    bool anyEnable = false;
    float widest = 0;
    for (int32_t i = 0; i < count; i++) {
        const PrefRow* row = &rows[i];
        if (!prefRowValid(row)) continue;
        if (page && !sameText(row->section, page)) continue;
        // One row with an enable flag reserves the column for every row, which keeps the labels
        // aligned. An action row counts here but not for the label width, because its label stands
        // on the button.
        if (row->enable) anyEnable = true;
        if (row->kind == PREF_ACTION) continue;
        float w = textW(ctx, row->label);
        // A row whose label equals its group serves as its own heading and is not indented.
        if (indentLabels && !sameText(row->label, row->group)) w += g.padding[0];
        if (w > widest) widest = w;
    }
    float x = contextCursorX(ctx);
    c->rowHeight = rowH;
    c->enableWidth = anyEnable ? rowH + g.spacing[0] : 0;
    c->labelWidth = widest;
    // With x = 10, an enable column of 34, a widest label of 120 and a spacing of 6, values start
    // at 170. A container width of 500 then leaves 10 + 500 - 170 = 340 for them.
    c->valueX = x + c->enableWidth + widest + (widest > 0 ? g.spacing[0] : 0);
    c->rowWidth = containerWidth(ctx);
    float vw = x + c->rowWidth - c->valueX;
    // At least 1, so a narrow window gives the handlers no zero or negative width.
    c->valueWidth = vw > 1 ? vw : 1;
    c->labelX = x + c->enableWidth;
}

}  // namespace

int32_t prefKindToggle(UiContext* ctx, const PrefRow* row, PrefSlot*, const PrefColumns* c, float top) {
    return toggleAt(ctx, (int32_t*)row->value, c, top);
}

int32_t prefKindChoice(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    auto* value = (int32_t*)row->value;
    float w = minf(1.5f * globals(ctx).textbox_width, c->valueWidth);
    // The combo box works on its own state, so the value is copied in each frame and copied back
    // only when the box reports a change. This also picks up a value changed from outside, such as
    // by the restore pass.
    slot->comboState.selected = *value;
    placeAt(ctx, c->valueX, top);
    // The narrower container width holds for the combo box only; the pop brings the row's width
    // back.
    layoutPush(ctx);
    containerSetWidth(ctx, w);
    int32_t r = comboboxCore(ctx, &slot->comboState, row->options, row->optionCount, 1, w);
    layoutPop(ctx);
    if (r) *value = slot->comboState.selected;
    return r;
}

int32_t prefKindSlider(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    const ThemeGlobals& g = globals(ctx);
    float span = minf(2 * g.textbox_width, c->valueWidth);
    // The number box takes the right end of the span. With textbox_width 150, spacing 6 and enough
    // room, the span is 300, the slider 300 - 60 - 12 = 228 wide and the box starts at 240.
    float sliderW = span - PREF_NUMBER_BOX - 2 * g.spacing[0];
    float boxX = c->valueX, boxW = span;
    // When too little is left for a slider, the number box takes the whole span.
    bool withSlider = sliderW > 1;
    if (withSlider) {
        boxX = c->valueX + span - PREF_NUMBER_BOX;
        boxW = PREF_NUMBER_BOX;
    }
    SliderOptions o = {};
    o.width = sliderW;
    o.inlineLayout = 1;
    float sliderY = top + (c->rowHeight - (g.spacing[1] / 2 + g.slider_thumb_height)) / 2;
    if (row->kind == PREF_FLOAT_SLIDER) {
        auto* value = (float*)row->value;
        int32_t rs = 0;
        if (withSlider) {
            placeAt(ctx, c->valueX, sliderY);
            rs = sliderFloatEx(ctx, "", value, &o, row->min, row->max);
        }
        placeAt(ctx, boxX, top);
        // Runs after the slider on the same value, so the box gets this frame's slider position.
        int32_t rn = numberInput(ctx, "", &slot->textState, slot->numberText, (int32_t)sizeof slot->numberText, value,
                                 row->min, row->max, 0, boxW, row->decimals);
        return rs | rn;
    }
    auto* value = (int32_t*)row->value;
    int32_t lo = (int32_t)row->min, hi = (int32_t)row->max;
    int32_t fromSlider = 0;
    if (withSlider) {
        placeAt(ctx, c->valueX, sliderY);
        // The slider moves a float copy, and a change counts only when the rounded value differs:
        // from 3, a position of 3.4 stores nothing and 3.6 stores 4.
        float f = (float)*value;
        int32_t rs = sliderFloatEx(ctx, "", &f, &o, (float)lo, (float)hi);
        int32_t v = roundClamp(f, lo, hi);
        if (v != *value) {
            *value = v;
            fromSlider = rs;
        }
    }
    placeAt(ctx, boxX, top);
    int32_t stored = 0;
    int32_t rn = intNumberField(ctx, row, slot, value, boxW, &stored);
    return fromSlider | (stored ? 1 : rn);
}

int32_t prefKindNumber(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    placeAt(ctx, c->valueX, top);
    return intNumberField(ctx, row, slot, (int32_t*)row->value, minf(globals(ctx).textbox_width, c->valueWidth),
                          nullptr);
}

int32_t prefKindColor(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    placeAt(ctx, c->valueX, top);
    // Alpha and the hex field.
    return colorButton(ctx, &slot->colorState, (ColorRgba*)row->value, 0x108u,
                       minf(globals(ctx).textbox_width, c->valueWidth));
}

// A click sets the row's value to 1 and nothing here sets it back, so the owner must clear it
// after acting on it. The restore pass skips action rows as well.
int32_t prefKindButton(UiContext* ctx, const PrefRow* row, PrefSlot*, const PrefColumns* c, float top) {
    placeAt(ctx, c->valueX, top);
    float w = minf(4 * globals(ctx).padding[0] + textW(ctx, row->label), c->valueWidth);
    if (!buttonEx(ctx, row->label, 0, 1, nullptr, w, c->rowHeight)) return 0;
    *(int32_t*)row->value = 1;
    return 1;
}

int32_t prefKindCurve(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    placeAt(ctx, c->valueX, top);
    // The height comes from the same function as the table's rowHeight entry, so the space
    // reserved for the row matches the editor.
    return curveEditor(ctx, &slot->curveState, (CurveTable*)row->value, prefCurveHeight(ctx, c));
}

int32_t prefKindText(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    placeAt(ctx, c->valueX, top);
    // The box reports edits through its state, not its result.
    textboxEdit(ctx, &slot->textState, (char*)row->value, row->capacity,
                minf(2.5f * globals(ctx).textbox_width, c->valueWidth));
    int32_t r = slot->textState.changed ? 1 : 0;
    // Cleared once read; otherwise one edit would be reported again in each later frame.
    slot->textState.changed = 0;
    return r;
}

int32_t prefKindKey(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    auto* value = (int32_t*)row->value;
    PreferencesPanel* panel = slot->panel;
    int32_t changed = 0, done = 0;
    // Capture runs before the text is chosen, so a key bound or cancelled in this frame is already
    // reflected on the button.
    if (slot->capturing) changed = keyCapture(ctx, slot, value, &done);
    char name[PREF_KEY_NAME_MAX];
    const char* text;
    if (slot->capturing) {
        text = orDefault(panel ? panel->pressKeyText : nullptr, "Press a key");
    } else if (*value) {
        // Emptied before the callback and terminated after it, so the name is a valid string even
        // if the callback writes nothing or fills the buffer.
        name[0] = 0;
        if (panel && panel->keyName) panel->keyName(panel->userData, *value, name, (int32_t)sizeof name);
        else snprintf(name, sizeof name, "%d", *value);
        name[sizeof name - 1] = 0;
        text = name;
    } else {
        text = orDefault(panel ? panel->noneText : nullptr, "None");
    }
    placeAt(ctx, c->valueX, top);
    float w = minf(1.5f * globals(ctx).textbox_width, c->valueWidth);
    int32_t clicked = toggleButtonEx(ctx, text, 0, slot->capturing, 1, nullptr, w, c->rowHeight);
    // done keeps the input that has just bound a key from starting a new capture. Otherwise a
    // click starts the capture, and a click during it cancels.
    if (clicked && !done) {
        ControlId id = idFromPointer(slot);
        if (slot->capturing) {
            slot->capturing = 0;
            focusClear(ctx);
        } else {
            slot->capturing = 1;
            // keyCapture checks for this focus in the next frame and would end the capture at once
            // without it.
            focusSet(ctx, id);
            ctx->textInputWanted = 1;  // the frame wants the keyboard
        }
    }
    return changed;
}

// The value is two int32: the switch first, then the count that goes into the number field beside
// it.
int32_t prefKindToggleCount(UiContext* ctx, const PrefRow* row, PrefSlot* slot, const PrefColumns* c, float top) {
    auto* words = (int32_t*)row->value;
    int32_t r = toggleAt(ctx, &words[0], c, top);
    float s = toggleSide(ctx);
    float gap = 2 * globals(ctx).spacing[0];
    placeAt(ctx, c->valueX + s + gap, top);
    float w = minf(c->valueWidth - s - gap, globals(ctx).textbox_width);
    // The field must run each frame, so its call is joined with a bitwise or; a logical or would
    // skip it when the toggle has changed.
    return r | intNumberField(ctx, row, slot, &words[1], w, nullptr);
}

void preferencesDrawPage(UiContext* ctx, PreferencesPanel* panel, const PrefRow* rows, int32_t count,
                         const char* page, int32_t* changed) {
    // Slots are indexed by the row's place in the whole table, so preferencesEnsure must have run
    // for count. This also lets a row keep its state while another page is shown.
    if (!ctx || !panel || !rows || count < 1 || count > panel->capacity) return;
    const ThemeGlobals& g = globals(ctx);
    bool flat = panel->flatHeadings != 0;
    float startX = contextCursorX(ctx);
    PrefColumns cols = {};
    // The flat style measures once for the page. With group boxes the measuring is repeated inside
    // each box, since the cursor and the container width can differ there.
    if (flat) columnsMeasure(ctx, rows, count, page, true, &cols);
    const PrefRow* prev = nullptr;
    bool groupOpen = false;
    for (int32_t i = 0; i < count; i++) {
        const PrefRow* row = &rows[i];
        if (page && !sameText(row->section, page)) continue;
        if (!prefRowValid(row)) {
            prefRowReportInvalid(i);
            continue;
        }
        // prev is the last row drawn, so invalid rows and rows of other pages do not split a
        // group. Groups are runs of neighbours: the order A, B, A gives three headings.
        bool newGroup = !prev || !sameText(prev->section, row->section) || !sameText(prev->group, row->group);
        if (newGroup && !flat) {
            if (groupOpen) groupEnd(ctx);
            groupBegin(ctx, orEmpty(row->group));
            groupOpen = true;
            // Measured over the whole table so every page aligns its values.
            columnsMeasure(ctx, rows, count, nullptr, false, &cols);
        } else if (newGroup && !sameText(row->label, row->group)) {
            // Flat headings are plain text on a line of their own, left out when the row's label
            // already repeats the group.
            float y = contextCursorY(ctx);
            textAt(ctx, orEmpty(row->group), "group.title", startX + cols.enableWidth,
                   y + (cols.rowHeight - lineHeight(ctx)) / 2);
            layoutAdvance(ctx, cols.rowWidth, cols.rowHeight, g.spacing[1]);
        }
        if (flat) cols.labelX = startX + cols.enableWidth + (sameText(row->label, row->group) ? 0 : g.padding[0]);
        prev = row;

        PrefSlot* slot = &panel->slots[i];
        // The handlers find the panel's texts and key callbacks through the slot, so this must be
        // set before draw.
        slot->panel = panel;
        // The handlers give their controls the same empty label, so the row's number in the id
        // stack tells one row's controls from another's.
        contextPushId(ctx, (uint32_t)i + 1);
        // Kept to see after drawing whether a control of this row took the hover.
        ControlId hoverBefore = ctx->hoveredId;
        float ox = contextCursorX(ctx), oy = contextCursorY(ctx);
        if (row->enable) {
            // A further id level separates the enable button from the row's own control.
            contextPushId(ctx, 1);
            // Any nonzero flag counts as on, and a click stores 0 or 1: a flag of 5 becomes 0.
            int32_t on = *row->enable != 0;
            uint32_t icon = on ? panel->enableIconOn : panel->enableIconOff;
            if (toggleButtonEx(ctx, "", (int32_t)icon, on, 1, panel->enableTooltip, cols.rowHeight, cols.rowHeight)) {
                *row->enable = on ? 0 : 1;
                if (changed) *changed = 1;
                if (panel->onChange) panel->onChange(panel->userData, i);
            }
            contextPopId(ctx);
            // The button moved the cursor; the label and the control start again from the row's
            // origin.
            placeAt(ctx, ox, oy);
        }
        if (row->kind != PREF_ACTION) {
            float lh = lineHeight(ctx);
            float ly = oy + (cols.rowHeight - lh) / 2;
            float lx = cols.labelX;
            if (lx < 0) lx = cols.valueX - g.spacing[0] - textW(ctx, row->label);
            textAt(ctx, row->label, "label.text", lx, ly);
        }
        const PrefKindOps& ops = PREF_KIND_OPS[row->kind];
        // The handler writes the value itself; a nonzero result only reports it. The change is
        // noted for this call in changed and across frames in panel->changed.
        if (ops.draw && ops.draw(ctx, row, slot, &cols, oy)) {
            panel->changed = 1;
            if (changed) *changed = 1;
            if (panel->onChange) panel->onChange(panel->userData, i);
        }
        // Handlers leave the cursor wherever their controls ended, so the advance starts from the
        // row's origin and uses the row's known height.
        placeAt(ctx, ox, oy);
        float h = ops.rowHeight ? ops.rowHeight(ctx, &cols) : cols.rowHeight;
        layoutAdvance(ctx, cols.rowWidth, h, g.spacing[1]);
        // A new nonzero id since the row began means that the pointer is over one of its controls.
        // preferencesView uses the index for the help text.
        if (ctx->hoveredId != hoverBefore && ctx->hoveredId != 0) panel->hoverRow = i;
        contextPopId(ctx);
    }
    if (groupOpen) groupEnd(ctx);
}

// Reports a change in the frame it happens, unlike preferencesView, which waits for the mouse
// button to be released.
int32_t preferencesPanel(UiContext* ctx, PreferencesPanel* panel, const PrefRow* rows, int32_t count) {
    if (!ctx || !panel || !rows || count < 1 || !preferencesEnsure(panel, count)) return 0;
    panel->hoverRow = -1;
    int32_t changed = 0;
    preferencesDrawPage(ctx, panel, rows, count, nullptr, &changed);
    if (changed) contextRequestRedraw(ctx);
    return changed;
}

// Draws in a fixed order: background, page list, current page, description. The list comes before
// the page so that a new selection shows at once, and the page before the description, which needs
// its hoverRow.
int32_t preferencesView(UiContext* ctx, PreferencesPanel* panel, const PrefRow* rows, int32_t count) {
    if (!ctx || !panel || !rows || count < 1 || !preferencesEnsure(panel, count)) return 0;
    const ThemeGlobals& g = globals(ctx);
    float W = contextViewWidth(ctx), H = contextViewHeight(ctx);
    float lh = lineHeight(ctx);
    if (W > 0 && H > 0 && contextRenderer(ctx) && !contextMeasuring(ctx)) {
        float bg[4];
        controlColor(ctx, "panel.bg", bg);
        rendererFillRect(contextRenderer(ctx), bg, 0, 0, W, H);
    }
    bool boxOpen = panel->confirmBox.context != nullptr;
    if (boxOpen) inputModalBegin(ctx);

    int32_t pages = 0;
    float widestPage = 0;
    // Collects section names in order of first appearance: Video, Audio, Video gives two pages.
    // There are at most as many pages as rows, so pageNames has room. The entries point at the
    // rows' own strings and are rebuilt each frame.
    for (int32_t i = 0; i < count; i++) {
        const char* name = orEmpty(rows[i].section);
        bool seen = false;
        for (int32_t p = 0; p < pages && !seen; p++) seen = strcmp(panel->pageNames[p], name) == 0;
        if (seen) continue;
        panel->pageNames[pages++] = name;
        float w = textW(ctx, name);
        if (w > widestPage) widestPage = w;
    }
    // The table may have fewer pages than in the last frame, so the selection is brought back to
    // the last one.
    if (panel->pageList.selected >= pages) panel->pageList.selected = pages - 1;
    float listW = widestPage + 2 * g.padding[0] + g.scrollbar_width;

    // Only records the rectangle and keeps the room free; nothing is drawn into it here. With a
    // headerHeight of 0 or less the content starts right after the padding.
    panel->headerRect[0] = g.padding[0];
    panel->headerRect[1] = g.padding[1];
    panel->headerRect[2] = W - 2 * g.padding[0];
    panel->headerRect[3] = panel->headerHeight;
    float top = panel->headerHeight > 0 ? g.padding[1] + panel->headerHeight + g.spacing[1] : g.padding[1];

    int32_t before = panel->pageList.selected;
    placeAt(ctx, g.padding[0], top);
    listBox(ctx, &panel->pageList, panel->pageNames, pages, listW, H - g.padding[1] - top);
    // A newly chosen page starts at its top instead of the old page's scroll position.
    if (panel->pageList.selected != before) panel->pageScroll.offset = 0;

    float bodyX = g.padding[0] + listW + 2 * g.spacing[0];
    float bodyW = W - g.padding[0] - bodyX;
    // The description takes four text lines and three paddings: with a line of 20 and a padding of
    // 8, D is 104. In a window 600 high with top 8 and spacing 6, the page keeps 600 - 8 - 104 - 6
    // - 8 = 474.
    float D = panel->hideDescription ? 0 : 3 * g.padding[1] + 4 * lh;
    float bodyH = panel->hideDescription ? H - g.padding[1] - top : H - g.padding[1] - D - g.spacing[1] - top;
    panel->hoverRow = -1;
    int32_t pageChanged = 0;
    int32_t current = panel->pageList.selected;
    // A window too small for the page, or no selected page, skips the rows and the restore button.
    if (bodyW > 1 && bodyH > 1 && current >= 0 && current < pages) {
        ScrollArea area;
        placeAt(ctx, bodyX, top);
        beginScrollAreaEx(&area, ctx, "preferences", &panel->pageScroll, 1, bodyW, bodyH, 0, 0);
        preferencesDrawPage(ctx, panel, rows, count, panel->pageNames[current], &pageChanged);
        layoutSpace(ctx, g.spacing[1]);
        const char* restore = orDefault(panel->restoreLabel, "Restore Defaults");
        float bw = 4 * g.padding[0] + textW(ctx, restore);
        // The button scrolls with the page and follows its last row, but the reset it leads to
        // covers the whole table.
        if (buttonEx(ctx, restore, 0, 1, nullptr, bw, 2 * g.textbox_pad_y + lh)) {
            MessageBoxDesc d = {};
            d.app = panel->hostApp;
            d.parent = ctx;
            d.themePath = panel->themePath;
            d.title = orDefault(panel->confirmTitle, restore);
            d.text = orDefault(panel->confirmText,
                               "Restore the default value of every setting on every page? The current values are "
                               "replaced and cannot be restored.");
            d.okLabel = restore;
            d.middleLabel = nullptr;
            d.cancelLabel = panel->cancelLabel;
            // Nothing is restored here. The rows are recorded for preferencesResetConfirmed, which
            // acts on them once the user presses OK.
            if (messageBoxOpen(&panel->confirmBox, &d)) {
                panel->resetRows = rows;
                panel->resetCount = count;
            }
        }
        endScrollArea(ctx, &panel->pageScroll, &area);
    }

    if (bodyW > 1 && !panel->hideDescription) {
        placeAt(ctx, bodyX, H - g.padding[1] - D);
        layoutPush(ctx);
        containerSetWidth(ctx, bodyW);
        groupBegin(ctx, orDefault(panel->descriptionHeading, "Description"));
        // What is left after the heading line and two paddings: 104 - 20 - 16 = 68. It is held at
        // 0 or more.
        float contentH = D - lh - 2 * g.padding[1];
        containerSetHeight(ctx, contentH > 0 ? contentH : 0);
        // drawPage set hoverRow earlier in this frame; -1 means no control was under the pointer
        // and leaves the box empty.
        if (panel->hoverRow >= 0 && panel->hoverRow < count) {
            const char* help = rows[panel->hoverRow].help;
            if (help && help[0]) labelWrapped(ctx, help, bodyW - 2 * g.padding[0]);
        }
        groupEnd(ctx);
        layoutPop(ctx);
    }

    int32_t flags = 0;
    // Escape closes the window only when nothing else has a claim on the key: no captured input,
    // confirmation box, popup or focused control. Focus on the panel itself does not count.
    // Cancelling a key capture clears the focus, which is why keyCapture also consumes the key.
    bool focusFree = !focusAny(ctx) || focusIs(ctx, idFromPointer(panel));
    if (contextKeyPressed(ctx, KEY_ESCAPE) && !contextCaptured(ctx) && panel->confirmBox.context == nullptr &&
        !contextPopupActive(ctx) && !ctx->popupTookKeys && focusFree)
        flags |= 2;
    if (pageChanged) contextRequestRedraw(ctx);
    // Held back until the primary button is up, so dragging a slider over many frames asks for one
    // save at the end. panel->changed carries the change from frame to frame until then.
    if (panel->changed && !(contextButtonsHeld(ctx) & 1u)) {
        panel->changed = 0;
        flags |= 1;
    }
    return flags;
}
