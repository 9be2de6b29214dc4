#pragma once
// The state behind one multi-line text area: the text, its wrapped layout,
// the undo stack, any number of carets with selections, the open undo group
// and the view position. Every text change goes through editReplaceSpans.
// Positions are byte offsets kept on UTF-8 sequence starts. Main thread only.
#include <cstdint>

#include "app/undo_redo.h"

struct TextBuffer;
struct BufferEdit;
struct TextLayout;
struct StyleSpan;
struct UiFont;
struct UiContext;

constexpr uint32_t EDIT_CARETS_START = 8;
constexpr uint32_t EDIT_SPANS_START = 8;
constexpr uint32_t EDIT_BATCH_START = 8;
constexpr uint32_t EDIT_MEASURE_START = 8;
constexpr int EDIT_GROUP_LABEL_SIZE = 56;  // 55 bytes and a terminator
constexpr uint64_t EDIT_GROUP_MERGE_NS = 500000000ull;
constexpr uint32_t EDIT_INDENT_MAX = 32;  // spaces typed by one Tab or indent
constexpr float EDIT_ABOVE_VIEW_Y = -10000000.0f;
constexpr int EDIT_VISIBLE_MAX_ROWS = 4096;  // rows one editEnsureVisible may scroll

// Undo group kinds: 1 to 3 merge with an edit of the same kind within half a
// second, 4 is always a step of its own.
constexpr int EDIT_KIND_TYPING = 1;
constexpr int EDIT_KIND_BACKSPACE = 2;
constexpr int EDIT_KIND_DELETE = 3;
constexpr int EDIT_KIND_SINGLE = 4;

struct Caret {
    uint32_t head;    // the moving end, where the caret is drawn
    uint32_t anchor;  // the fixed end
    float preferredX;  // column kept by vertical moves
    bool hasPreferredX;
};

struct EditSpan {
    uint32_t start, end;
    bool primary;  // made from the primary caret
};

struct EditModel {
    TextBuffer* buffer;
    TextLayout* layout;
    UiFont* font;  // not owned
    CmdStack* undo;
    Caret* carets;
    uint32_t caretCount, caretCapacity;
    uint32_t primary;
    bool groupOpen;
    int32_t groupKind;
    uint64_t groupTime;
    char groupLabel[EDIT_GROUP_LABEL_SIZE];
    EditSpan* spans;
    uint32_t spanCapacity;
    BufferEdit* batch;  // the buffer edits of one editReplaceSpans
    uint32_t batchCapacity;
    char* measure;
    uint32_t measureCapacity;
    uint32_t topLine, topRow;
    float scrollOffset;
    float viewWidth, viewHeight;  // set each frame by the text area
    float contentX, contentY, contentWidth, contentHeight;
    uint64_t caretTime;
    bool dragging, boxSelecting;
    float boxStartX, boxStartY;
    bool readOnly;
    bool lineNumbers;
    bool followEnd;
    uint32_t indentWidth;
    uint64_t seenVersion;
};

// Undo stack lifecycle.
CmdStack* cmdStackCreate();
void cmdStackClear(CmdStack* stack);
void cmdStackDestroy(CmdStack* stack);

// Lifecycle and whole-text access.
EditModel* editCreate(UiFont* font);
void editDestroy(EditModel* model);
void editSetText(EditModel* model, const char* text, uint32_t size);
char* editCopyText(EditModel* model, uint32_t* outSize);  // malloc'd, NUL-terminated
void editAppendText(EditModel* model, const char* text, uint32_t size);
uint64_t editVersion(const EditModel* model);
uint32_t editLineCount(const EditModel* model);
void editSetFont(EditModel* model, UiFont* font);
void editSetSpans(EditModel* model, const StyleSpan* spans, uint32_t count);
void editSetReadOnly(EditModel* model, bool flag);
void editSetLineNumbers(EditModel* model, bool flag);
void editSetFollowEnd(EditModel* model, bool flag);
void editSetIndentWidth(EditModel* model, int32_t width);
bool editHasFocus(UiContext* ctx, const EditModel* model);

// Undo grouping.
void editCommitGroup(EditModel* model);

// Carets.
uint32_t editSnapPos(const EditModel* model, uint32_t position);
void editSetSelection(EditModel* model, uint32_t head, uint32_t anchor);
void editAddCaret(EditModel* model, uint32_t head, uint32_t anchor);
void editNormalizeCarets(EditModel* model);
void editFixCarets(EditModel* model);

// Edits.
void editTypeText(EditModel* model, const char* text, uint32_t size);
void editBackspace(EditModel* model);
void editDelete(EditModel* model);
void editDeleteWordBack(EditModel* model);
void editDeleteWordForward(EditModel* model);
void editPaste(EditModel* model);
void editCopy(EditModel* model);
void editIndentLines(EditModel* model, bool outdent);
void editTab(EditModel* model);
void editReplaceSpans(EditModel* model, EditSpan* spans, uint32_t spanCount, const char* text, uint32_t textSize,
                      int32_t kind, const char* label, bool mergeable);

// Moves.
void editMoveChar(EditModel* model, int direction, bool extend);
void editMoveWord(EditModel* model, int direction, bool extend);
void editMoveLineEdge(EditModel* model, bool toEnd, bool extend);
void editMoveDocEdge(EditModel* model, bool toEnd, bool extend);
uint32_t editWordLeft(const EditModel* model, uint32_t position);
uint32_t editWordRight(const EditModel* model, uint32_t position);
// Start of the UTF-8 sequence before position (0 at 0).
uint32_t editPrevStart(const EditModel* model, uint32_t position);

// View geometry (textarea_view.cpp). x and y are relative to the content origin.
float editEnsureMeasure(EditModel* model, uint32_t start, uint32_t size);
void editCaretPoint(EditModel* model, uint32_t caret, float* outX, float* outY);
uint32_t editPosInRow(EditModel* model, uint32_t rowStart, uint32_t rowLength, float x);
void editPosFromPoint(EditModel* model, uint32_t* outPosition, float x, float y);
void editScrollBy(EditModel* model, float dy);
void editEnsureVisible(EditModel* model);
void editMoveVertical(EditModel* model, int direction, bool extend);
void editAddCaretVertical(EditModel* model, int direction);
void editSelectBox(EditModel* model, float x0, float y0, float x1, float y1);
void editGotoLine(EditModel* model, uint32_t line);
float editGutterWidth(EditModel* model, UiContext* ctx);

// Internal to the model and its text area: the caret and span tables grow or
// the program ends.
void editEnsureCarets(EditModel* model, uint32_t count);
void editEnsureSpans(EditModel* model, uint64_t count);

// The text area control (textarea.cpp): the model drawn at the layout cursor,
// width x height (0 or less: the rest of the row; eight lines), with its
// pointer and key handling. True when the text changed during the call.
bool textAreaDraw(UiContext* ctx, EditModel* model, float width, float height);
