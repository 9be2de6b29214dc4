#pragma once
// What the manual's window, page pane and contents pane share inside one
// frame. Not for other modules.
#include "extras/manual.h"
#include "ui/font.h"

struct Renderer;

// The frame's measures and colours.
struct ManualLayout {
    UiContext* ctx;
    Renderer* r;
    UiFont* font;
    float W, H;   // logical window size
    float B;      // base line height
    float S, Pd;  // vertical spacing and padding
    float T;      // toolbar height
    float Wc, P;  // contents width, pane height
    float padX, padY;  // text box padding
    float Z;      // zoom factor
    float A;      // text width of the page column
    float Xl;     // column left
    float text[4], dim[4], hit[4], codeBg[4], border[4], headerBg[4], pageBg[4], selected[4], hover[4],
        placeholder[4];
    const MarkdownDoc* doc;
    int32_t listCounter, listLevel;  // numbered lists; level -1 none
    int32_t hitRun;                  // running index of the highlights
    // One font view at a time, for the scale last asked for.
    FontView view;
    float viewScale, viewZoom;
    int32_t viewValid;
};

extern ManualState g_manual;

// Font view and width at a scale (1 is the UI font's own size).
float manualViewAt(ManualLayout* L, float scale);
float manualTextWidth(ManualLayout* L, const char* start, const char* end, float scale);
float manualDrawTextBold(ManualLayout* L, const char* start, const char* end, int32_t bold, const float colour[4],
                         float x, float y, float scale);
void manualDrawTextFit(ManualLayout* L, const char* text, const float colour[4], float x, float y, float maxWidth,
                       float scale);
void manualFill(ManualLayout* L, const float colour[4], float x, float y, float w, float h);

// The page pane (manual_page.cpp) and the image cache it keeps.
void manualPagePane(ManualLayout* L);
void manualImagesFree();
// The contents pane and its keys (manual_toc.cpp).
void manualContentsKeys(ManualLayout* L);
void manualContentsPane(ManualLayout* L);
void manualEnsureVisible(int32_t page);
int32_t manualFilteredPosition(int32_t page);
void manualSearchFree();
