// Pictures of the knob, seek bar, scale picker, charts, plot, table,
// floating action button, image item and text area at scales 1 and 2,
// drawn through the software path (its raster workers are threads) and
// compared with golden images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/chart.h"
#include "controls/knob.h"
#include "controls/plot.h"
#include "controls/seekbar.h"
#include "controls/table.h"
#include "controls/textarea_model.h"
#include "font_render.h"
#include "gpu/renderer.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/textlayout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Each picture function opens a window of W by H units times the scale, keeps the control values
// in locals and draws them through a scene lambda that captures those locals by reference. Running
// the same lambda for several frames lets the controls carry hover, press and focus from one frame
// to the next. compare then checks the latest shown frame against the golden file for that scale,
// so it has to run before the held pointer is released or the drawn objects are destroyed.
constexpr int W = 420, H = 300;

// A failed ASSERT returns from compare alone, so the callers still release their texture, model or
// control state afterwards. The size checks stand before the loop because it reads w * h pixels;
// at scale 2 they expect 840 by 600.
void compare(const char* golden, float scale) {
    int w = 0, h = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &h, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, (int)(W * scale));
    ASSERT_EQ(h, (int)(H * scale));
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        // The frame has one 32-bit word per pixel with red in bits 16 to 23, so 0x00E6A028 becomes
        // 230, 160, 40. The top byte is not carried over; alpha is set to 255 instead.
        rgba[4 * i + 0] = (uint8_t)(px[i] >> 16);
        rgba[4 * i + 1] = (uint8_t)(px[i] >> 8);
        rgba[4 * i + 2] = (uint8_t)px[i];
        rgba[4 * i + 3] = 255;
    }
    std::string name = golden;
    if (scale != 1) name += "@2";
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/" + name + ".png";
    EXPECT_EQ(fontGoldenCompare(path, rgba, w, h), "");
}

void dials(float scale) {
    Harness h((int)(W * scale), (int)(H * scale), scale);
    ASSERT_NE(h.ctx, nullptr);
    scalePickerReset();
    float gain = 62, pan = 20, mod = 30, seek = 0.4f, seekOff = 0.7f, zoom = 1.5f;
    KnobOptions modOpts = {};
    modOpts.showLabel = 1;
    modOpts.modDepth = 0.4f;
    modOpts.modPosition = 0.5f;
    SeekbarOptions bar = {}, off = {};
    bar.idLabel = "seek";
    off.idLabel = "off";
    off.disabled = 1;
    auto scene = [&](UiContext* c) {
        contextSetCursorX(c, 12);
        contextSetCursorY(c, 12);
        columnBegin(c);
        rowBegin(c);
        knob(c, "Taso", &gain, 0, 100);
        knobEx(c, "Pois", &pan, nullptr, 0, 0, 100);
        knobOptions(c, "Mod", &mod, &modOpts, 0, 100);
        rowEnd(c);
        containerSetWidth(c, 260);
        seekbar(c, &seek, &bar, 0, 1);
        layoutSpace(c, 8);
        seekbar(c, &seekOff, &off, 0, 1);
        layoutSpace(c, 8);
        scalePicker(c, "zoom", &zoom, 0, 10, 0.5f);
        columnEnd(c);
    };
    h.frame(scene);
    // Hold the first knob (pressed look) with the pointer.
    h.motion((int)(30 * scale), (int)(30 * scale));
    // This frame takes in the move before the press arrives, and the press then gets two frames
    // before the picture. Events use window pixels while the scene uses unscaled units, so 30, 30
    // is sent as 60, 60 at scale 2.
    h.frame(scene);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(scene);
    h.frame(scene);
    compare("dials", scale);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(scene);
    contextControlsFree(h.ctx);
}

void charts(float scale) {
    Harness h((int)(W * scale), (int)(H * scale), scale);
    ASSERT_NE(h.ctx, nullptr);
    float values[] = {3, 5, 4, 8, 6, 9, 7};
    const char* labels[] = {"ma", "ke", "su"};
    LineChartData line = {};
    line.width = 190;
    line.height = 110;
    line.values = values;
    line.count = 7;
    line.gridLines = 3;
    line.fill = 1;
    line.showPoints = 1;
    line.highlight = 3;
    line.showAxisLabels = 1;
    line.glow = 1;
    line.xLabels = labels;
    line.xLabelCount = 3;
    float sx[] = {1, 2, 3, 4, 5, 6}, sy[] = {2, 3, 2.5f, 5, 4, 6};
    ScatterChartData scatter = {};
    scatter.width = 190;
    scatter.height = 110;
    scatter.xs = sx;
    scatter.ys = sy;
    scatter.count = 6;
    scatter.gridLines = 2;
    scatter.trend = 1;
    scatter.highlight = 3;
    scatter.showAxisLabels = 1;
    std::vector<float> px, py, qy;
    for (int i = 0; i <= 40; i++) {
        px.push_back((float)i / 4);
        // Sample 21 (x = 5.25) is NaN between finite neighbours, so the picture records how the
        // plot treats a missing value inside a line.
        py.push_back(i == 21 ? NAN : 3 + 2.5f * std::sin((float)i / 5));
        qy.push_back(1 + (float)i / 10);
    }
    // The series point into the vectors, so these must not grow after this line. The dots start at
    // different indices for x and y: the first is px[5] = 1.25 with qy[10] = 2, while the dashed
    // line is at 1.5 there, which keeps the dots 0.5 above it.
    PlotSeries series[] = {{PLOT_SOLID, px.data(), py.data(), 41},
                           {PLOT_DASHED, px.data(), qy.data(), 41},
                           {PLOT_DOTS, px.data() + 5, qy.data() + 10, 6}};
    float refs[] = {4.5f};
    PlotMarker markers[] = {{2, "A"}, {7.5f, "B"}};
    PlotCursor cursor = {3, 1};
    PlotData plot = {};
    // 396 is W less the 12 unit margin on both sides.
    plot.width = 396;
    plot.height = 150;
    plot.series = series;
    plot.seriesCount = 3;
    plot.refLines = refs;
    plot.refLineCount = 1;
    plot.markers = markers;
    plot.markerCount = 2;
    plot.fill = 1;
    plot.cursor = &cursor;
    auto scene = [&](UiContext* c) {
        contextSetCursorX(c, 12);
        contextSetCursorY(c, 12);
        columnBegin(c);
        rowBegin(c);
        lineChart(c, &line);
        scatterChart(c, &scatter);
        rowEnd(c);
        plotChart(c, &plot);
        columnEnd(c);
    };
    h.frame(scene);
    h.frame(scene);
    compare("charts", scale);
}

void tables(float scale) {
    Harness h((int)(W * scale), (int)(H * scale), scale);
    ASSERT_NE(h.ctx, nullptr);
    uint8_t pixels[8 * 8 * 4];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            uint8_t* p = pixels + 4 * (y * 8 + x);
            // Squares of 2 by 2 pixels alternate: (2, 0) gives 1 + 0, odd, so blue; (2, 2) gives 1
            // + 1, even, so orange.
            bool on = ((x / 2) + (y / 2)) % 2 == 0;
            p[0] = on ? 230 : 40;
            p[1] = on ? 160 : 90;
            p[2] = on ? 40 : 200;
            p[3] = 255;
        }
    Texture* tex = textureCreate(h.ctx->renderer, 8, 8, pixels, 0);
    ASSERT_NE(tex, nullptr);
    float weights[] = {2, 1, 1};
    const char* headers[] = {"Peli", "Koko", "Vuosi"};
    // Cells run row by row, so the array needs rowCount * columnCount = 12 entries. The null one
    // is index 7 = 2 * 3 + 1, the size column of the third row.
    const char* cells[] = {"Laivanupotus", "1,2 Mt", "1994", "Tetris", "240 kt", "1989", "Miinaharava", nullptr,
                           "1992",         "Pasianssi", "80 kt",  "1990"};
    TableData t = {};
    t.width = 300;
    t.columnCount = 3;
    t.rowCount = 4;
    t.columnWeights = weights;
    t.headers = headers;
    t.cells = cells;
    t.selectedRow = 2;
    auto scene = [&](UiContext* c) {
        contextSetCursorX(c, 12);
        contextSetCursorY(c, 12);
        columnBegin(c);
        tableView(c, &t);
        rowBegin(c);
        imageItem(c, tex, 64, 64);
        imageItem(c, nullptr, 32, 32);
        rowEnd(c);
        columnEnd(c);
        fab(c, 0xE182, 360, 240);
    };
    h.frame(scene);
    h.frame(scene);
    compare("tables", scale);
    // The texture was made with the context's renderer, so it goes before the harness does.
    textureDestroy(tex);
}

void textArea(float scale) {
    Harness h((int)(W * scale), (int)(H * scale), scale);
    ASSERT_NE(h.ctx, nullptr);
    // With blinking off, the carets do not depend on when the frame is drawn.
    h.ctx->globals->caret_blink_rate = 0;
    EditModel* m = editCreate(h.ctx->font);
    const char* text =
        "// Lataa pelin tiedot\nint koko = 1024;\nconst char* nimi = \"Laivanupotus\";\n\nfor (int i = 0; i < koko; "
        "i++) tarkista(i);\n?virhe";
    editSetText(m, text, (uint32_t)strlen(text));
    // A span is a byte offset, a length and a style number: {22, 3, 1} covers "int" on the second
    // line and {33, 4, 4} covers "1024".
    StyleSpan spans[] = {{0, 21, 3}, {22, 3, 1}, {33, 4, 4}, {39, 5, 1}, {57, 14, 2}, {74, 3, 1}, {79, 3, 1},
                         {120, 8, 5}, {133, 6, 6}};
    editSetSpans(m, spans, 9);
    editSetLineNumbers(m, true);
    // The offsets go from high to low, a backward selection over "const " (bytes 39 to 44). The
    // added caret has equal offsets and so selects nothing; byte 100 is just after "koko;" in the
    // for line.
    editSetSelection(m, 45, 39);
    editAddCaret(m, 100, 100);
    auto scene = [&](UiContext* c) {
        contextSetCursorX(c, 12);
        contextSetCursorY(c, 12);
        textAreaDraw(c, m, 396, 140);
    };
    // Focus is set inside a frame, before the first draw, with the model's address as the
    // identity; the two later frames rely on it staying there.
    h.frame([&](UiContext* c) {
        focusSetState(c, m);
        scene(c);
    });
    h.frame(scene);
    h.frame(scene);
    compare("text_area", scale);
    editDestroy(m);
}

}  // namespace

TEST(ControlsPicture, DialsMatchGolden) {
    dials(1);
    dials(2);
}

TEST(ControlsPicture, ChartsMatchGolden) {
    charts(1);
    charts(2);
}

TEST(ControlsPicture, TablesMatchGolden) {
    tables(1);
    tables(2);
}

TEST(ControlsPicture, TextAreaMatchesGolden) {
    textArea(1);
    textArea(2);
}
