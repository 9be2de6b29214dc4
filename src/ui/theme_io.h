#pragma once
// The theme file "theme.toml": reader (two passes over the text), loading
// with the built-in skins merged in, the writer, export of a theme folder,
// and equality and difference reports. Main thread only.
#include <cstddef>
#include <cstdint>

#include "ui/theme.h"

constexpr int THEME_SECTION_MAX = 256;
constexpr int THEME_KEY_MAX = 128;
constexpr int THEME_MESSAGE_MAX = 192;
constexpr int THEME_COLOR_TEXT_MAX = 64;
constexpr size_t THEME_TEXT_FIRST = 65536;
constexpr size_t THEME_SAVE_PATH_MAX = 4200;  // "%s.tmp" must stay below this

struct ThemeParseState {
    const char* cursor;
    const char* end;
    char section[THEME_SECTION_MAX];
    int32_t arrayTable;
    int32_t failed;
    char message[THEME_MESSAGE_MAX];
    int32_t inSkin;
    int32_t skinIndex;
    int32_t inRegion;
    int32_t depth;
    int32_t typeSeen;
    int32_t parents[SKIN_DEPTH_CAP];
    int32_t inInstance;
    // Registry index of the skin whose layers the parents stack holds (the
    // latest [[skin.NAME]] table); children of any other skin are refused.
    int32_t parentsSkin;
};

// Reads state->cursor..state->end into theme (pass 1: palette variables
// only, pass 2: everything else). state->failed and state->message report.
void themeReadToml(ThemeParseState* state, Theme* theme, int pass);
int themeReadString(ThemeParseState* state, char* out, size_t capacity);
int themeReadColor(Theme* theme, ThemeParseState* state, const char* key, ColorSlot* out);
void themeParseError(ThemeParseState* state, const char* format, ...) __attribute__((format(printf, 2, 3)));
int themeParseSkinEntry(Theme* theme, ThemeParseState* state, const char* name);
SkinLayer* themeParseAddLayer(Theme* theme, ThemeParseState* state, int parent);
void themeParseCheckLayer(Theme* theme, ThemeParseState* state);
// Zeroes state and frames text (a UTF-8 byte-order mark skipped).
void themeParseBegin(ThemeParseState* state, const char* text, size_t length);

// Loading. 0 when the file loaded, -1 otherwise.
int themeValidateRegions(Theme* theme, const char* path);
int themeParseFile(Theme* theme, const char* path);
int themeLoadFile(Theme* theme, const char* path);
// The same as themeParseFile over text already in memory (dir left alone).
int themeParseText(Theme* theme, const char* text, size_t length, const char* label);
void themeMergeAbsentSkins(Theme* theme);
void themeReadBuiltinSkins(Theme* theme);
int skinCopyForest(Theme* dst, const Theme* src, int first, int parent);
void themeResetKeepLookup(Theme* theme);

// Writer.
struct ThemeTextOut {
    char* data;
    size_t length;
    size_t capacity;
    int failed;
};
void themeTextPrintf(ThemeTextOut* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void themeWriteString(ThemeTextOut* out, const char* text);
void themeWriteColor(ThemeTextOut* out, const Theme* theme, int32_t ref, float r, float g, float b, float a);
// 36 bytes are enough for every float.
void floatFormatShortest(float value, char* out, size_t size);
// The whole theme text in memory (out->data heap, freed by the caller).
int themeSerialize(const Theme* theme, ThemeTextOut* out);
int themeSave(const Theme* theme, const char* path);
int themeExport(const Theme* theme, const char* baseFolder, char* message, size_t messageSize);

int themeEqual(const Theme* a, const Theme* b);
typedef void (*ThemeCompareReport)(void* user, const char* message);
int themeCompare(const Theme* a, const Theme* b, ThemeCompareReport report, void* user);
int colorSlotEqual(const ColorSlot* a, const ColorSlot* b);
int skinRegionEqual(const SkinRegion* a, const SkinRegion* b);
int skinPaintEqual(const SkinPaint* a, const SkinPaint* b);
int skinLayerTreeEqual(const Theme* ta, int a, const Theme* tb, int b, int depth);
