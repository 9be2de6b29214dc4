// Random key and mouse operations on an edit model with many carets, wrapped
// at a narrow width: after every operation the carets lie inside the text, on
// character starts, sorted and apart; at the end undoing every step gives the
// loaded text back and redoing them gives the final text. A run ends once the
// text outgrows TEXT_LIMIT: copy and paste double it at every turn, and past
// that size operations that must pass over the whole text (an indent of every
// line, the rows above a caret) only measure the machine, while an edit that
// costs more than its change still shows well below it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/textarea_model.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/string_util.h"
#include "core/textbuffer.h"
#include "ui/font.h"
#include "ui/textlayout.h"

namespace {

constexpr uint32_t TEXT_LIMIT = 16384;

uint64_t g_now = 1000000000ull;
uint64_t fakeNow() { return g_now; }

UiFont* testFont() {
    static UiFont* font = nullptr;
    static bool tried = false;
    if (tried) return font;
    tried = true;
    FILE* f = fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb");
    if (!f) return nullptr;
    static std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    fclose(f);
    font = fontNew();
    if (!fontBuild(nullptr, fixedArenaCreate(8u << 20), font, (const uint8_t*)bytes.data(), bytes.size(), nullptr,
                   14, 0))
        font = nullptr;
    return font;
}

std::string textOf(EditModel* m) {
    uint32_t n = 0;
    char* t = editCopyText(m, &n);
    std::string s(t ? t : "", n);
    free(t);
    return s;
}

void checkCarets(EditModel* m) {
    if (m->caretCount == 0 || m->primary >= m->caretCount) abort();
    uint32_t len = m->buffer->length;
    uint32_t lastStart = 0, lastEnd = 0;
    for (uint32_t i = 0; i < m->caretCount; i++) {
        const Caret& c = m->carets[i];
        if (c.head > len || c.anchor > len) abort();
        if (editSnapPos(m, c.head) != c.head || editSnapPos(m, c.anchor) != c.anchor) abort();
        uint32_t s = c.head < c.anchor ? c.head : c.anchor;
        uint32_t e = c.head < c.anchor ? c.anchor : c.head;
        // Sorted, not overlapping, and no two alike (touching is allowed).
        if (i > 0 && (s < lastEnd || (s == lastStart && e == lastEnd))) abort();
        lastStart = s;
        lastEnd = e;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    clockSetOverride(fakeNow);
    EditModel* m = editCreate(testFont());
    if (!m) return 0;
    size_t i = 0;
    size_t textLen = data[i++] % 48;
    if (textLen > size - i) textLen = size - i;
    editSetText(m, (const char*)data + i, (uint32_t)textLen);
    i += textLen;
    std::string initial = textOf(m);
    m->viewHeight = 60;
    m->layout->wrapWidth = 50;
    editSetIndentWidth(m, 3);
    static const char* typed[] = {"a", "\xC3\xA4", " ", "\n", "\xF0\x9F\x98\x80", "xy z"};
    for (int ops = 0; i + 2 <= size && ops < 400 && m->buffer->length <= TEXT_LIMIT; ops++) {
        uint8_t op = data[i], arg = data[i + 1];
        i += 2;
        bool extend = arg & 1;
        int dir = arg & 2 ? 1 : -1;
        g_now += (uint64_t)(arg % 8) * 100000000ull;
        uint32_t len = m->buffer->length;
        switch (op % 24) {
            case 0: editTypeText(m, typed[arg % 6], (uint32_t)strlen(typed[arg % 6])); break;
            case 1: editBackspace(m); break;
            case 2: editDelete(m); break;
            case 3: editDeleteWordBack(m); break;
            case 4: editDeleteWordForward(m); break;
            case 5: editMoveChar(m, dir, extend); break;
            case 6: editMoveWord(m, dir, extend); break;
            case 7: editMoveLineEdge(m, arg & 2, extend); break;
            case 8: editMoveDocEdge(m, arg & 2, extend); break;
            case 9: editMoveVertical(m, dir, extend); break;
            case 10: editAddCaretVertical(m, dir); break;
            case 11: editAddCaret(m, arg % (len + 3), (arg * 7u) % (len + 3)); break;
            case 12: editSetSelection(m, arg % (len + 3), (arg * 3u) % (len + 3)); break;
            case 13: editIndentLines(m, arg & 2); break;
            case 14: editTab(m); break;
            case 15: editCopy(m); break;
            case 16: editPaste(m); break;
            case 17: editScrollBy(m, (float)((int)arg - 128)); break;
            case 18: editEnsureVisible(m); break;
            case 19: editSelectBox(m, arg % 60, (arg >> 4) * 5.0f, (arg * 3) % 60, (arg & 15) * 7.0f); break;
            case 20: editGotoLine(m, arg % 8); break;
            case 21: m->layout->wrapWidth = (float)(arg % 80); break;
            case 22: {
                editCommitGroup(m);
                if (arg & 2) cmdStackRedo(m->undo);
                else cmdStackUndo(m->undo);
                editFixCarets(m);
                break;
            }
            case 23: {
                uint32_t p = 0;
                editPosFromPoint(m, &p, arg % 60, (arg >> 3) * 3.0f);
                if (p > len) abort();
                float x, y;
                editCaretPoint(m, m->primary, &x, &y);
                break;
            }
        }
        checkCarets(m);
    }
    std::string final = textOf(m);
    editCommitGroup(m);
    int applied = cmdStackCursor(m->undo);  // steps undone during the run stay as redo steps
    while (cmdStackUndo(m->undo) == 0) {
    }
    // Nothing falls off the budget here; the whole history is kept.
    if (textOf(m) != initial) abort();
    for (int k = 0; k < applied; k++)
        if (cmdStackRedo(m->undo) != 0) abort();
    if (textOf(m) != final) abort();
    editDestroy(m);
    clipInternalFree();
    clockSetOverride(nullptr);
    return 0;
}
