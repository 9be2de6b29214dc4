#pragma once
// Labels: text at the layout cursor that advances the layout by its size and
// takes no input. Text is UTF-8 and never null.
#include "ui/context.h"

constexpr int LABEL_BUFFER = 256;
constexpr int LABEL_WORD_MAX = 255;

void labelPlain(UiContext* ctx, const char* text);
void labelColored(UiContext* ctx, const char* text, const float colour[4]);
void labelStrong(UiContext* ctx, const char* text);
// align 2 right edge at the container's right, 1 centred, else at the cursor.
void labelAligned(UiContext* ctx, const char* text, int32_t align);
void labelFit(UiContext* ctx, const char* text, float width);
void labelHeading(UiContext* ctx, const char* text);
void labelWrapped(UiContext* ctx, const char* text, float maxWidth);

// The heading's caption form of a text (exposed for tests); returns its bytes.
int32_t labelHeadingUpper(const char* text, char out[LABEL_BUFFER]);
