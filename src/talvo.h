#pragma once
// Talvo, the immediate-mode UI framework: one header for programs that use
// it whole. The modules' own headers stay the place where each is described.
#include "app/input_tables.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/context_shortcuts.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui/window_mgr.h"
