/*
 * Holds the default palette, metrics and name tables of a theme, and the operations that reset,
 * copy, edit and query one. Colours are stored resolved beside a ref: palette entries, skin layers
 * and custom values can follow a palette variable by index, and layer slots can also follow a
 * palette entry. A change at the source must therefore be pushed to the copies, which the variable
 * setters and themeResolveRefs do. Skins and layers live in growable arrays owned by the theme,
 * and skins are found by name through a hash table that has to be rebuilt when the skin list
 * changes. Allocations go through themeRealloc so that failures can be provoked.
 */
#include "ui/theme.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/string_util.h"
#include "ui/default_skins.h"
#include "ui/theme_io.h"

// ---- name tables ----

struct PaletteDefault {
    // The full dotted name, matched byte for byte by themePaletteIndex.
    const char* name;
    float r, g, b, a;
};

// Dark greys with light text; the index is the entry's identity.
static const PaletteDefault kPalette[THEME_PALETTE_COUNT] = {
    {"button.bg", 0.24f, 0.24f, 0.24f, 1.0f},
    {"button.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"button.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"button.active_bg", 0.18f, 0.18f, 0.18f, 1.0f},
    {"button.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"button.disabled_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"button.disabled_text", 0.42f, 0.42f, 0.42f, 1.0f},
    {"label.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"label.heading", 0.92f, 0.92f, 0.92f, 1.0f},
    {"label.caption", 0.55f, 0.55f, 0.55f, 1.0f},
    {"window.bg", 0.14f, 0.14f, 0.15f, 1.0f},
    {"window.clear", 0.12f, 0.12f, 0.14f, 1.0f},
    {"window.title_bg", 0.1f, 0.1f, 0.11f, 1.0f},
    {"window.title_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"slider.track_bg", 0.16f, 0.16f, 0.17f, 1.0f},
    {"slider.thumb_bg", 0.26f, 0.52f, 0.86f, 1.0f},
    {"seekbar.track_bg", 0.16f, 0.16f, 0.17f, 1.0f},
    {"seekbar.fill_bg", 0.26f, 0.52f, 0.86f, 1.0f},
    {"seekbar.thumb_bg", 0.26f, 0.52f, 0.86f, 1.0f},
    {"seekbar.disabled_track_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"track.temperature_low", 0.3f, 0.5f, 1.0f, 1.0f},
    {"track.temperature_high", 1.0f, 0.7f, 0.3f, 1.0f},
    {"track.tint_low", 0.3f, 0.9f, 0.4f, 1.0f},
    {"track.tint_high", 0.9f, 0.3f, 0.8f, 1.0f},
    {"track.vibrance_low", 0.5f, 0.5f, 0.5f, 1.0f},
    {"track.vibrance_high", 0.9f, 0.4f, 0.2f, 1.0f},
    {"track.saturation_low", 0.5f, 0.5f, 0.5f, 1.0f},
    {"track.saturation_high", 1.0f, 0.2f, 0.2f, 1.0f},
    {"track.tone_low", 0.0f, 0.0f, 0.0f, 1.0f},
    {"track.tone_high", 1.0f, 1.0f, 1.0f, 1.0f},
    {"knob.body_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"knob.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"knob.arc_track", 0.3f, 0.3f, 0.3f, 1.0f},
    {"knob.arc_fill", 0.26f, 0.52f, 0.86f, 1.0f},
    {"knob.handle", 0.8f, 0.8f, 0.8f, 1.0f},
    {"knob.disabled_body", 0.2f, 0.2f, 0.21f, 1.0f},
    {"knob.disabled_arc", 0.42f, 0.42f, 0.42f, 1.0f},
    {"knob.disabled_handle", 0.42f, 0.42f, 0.42f, 1.0f},
    {"knob.mod_ring", 0.95f, 0.55f, 0.2f, 0.85f},
    {"knob.mod_dot", 0.26f, 0.52f, 0.86f, 1.0f},
    {"checkbox.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"checkbox.check", 0.26f, 0.52f, 0.86f, 1.0f},
    {"checkbox.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"checkbox.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"checkbox.active_bg", 0.18f, 0.18f, 0.18f, 1.0f},
    {"checkbox.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"checkbox.hover_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"textbox.bg", 0.12f, 0.12f, 0.12f, 1.0f},
    {"textbox.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"textbox.cursor", 0.26f, 0.52f, 0.86f, 1.0f},
    {"textbox.selection", 0.26f, 0.52f, 0.86f, 0.35f},
    {"textbox.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"textbox.placeholder", 0.45f, 0.45f, 0.48f, 1.0f},
    {"breadcrumb.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"breadcrumb.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"breadcrumb.dim_text", 0.55f, 0.55f, 0.55f, 1.0f},
    {"breadcrumb.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"breadcrumb.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"progress.track_bg", 0.16f, 0.16f, 0.17f, 1.0f},
    {"progress.fill_bg", 0.26f, 0.52f, 0.86f, 1.0f},
    {"progress.fill_warn", 0.9f, 0.7f, 0.25f, 1.0f},
    {"progress.fill_danger", 0.86f, 0.3f, 0.28f, 1.0f},
    {"progress.zone_danger", 0.86f, 0.3f, 0.28f, 1.0f},
    {"progress.limit_tick", 0.3f, 0.3f, 0.3f, 1.0f},
    {"scrollbar.track_bg", 0.16f, 0.16f, 0.17f, 1.0f},
    {"scrollbar.thumb_bg", 0.26f, 0.52f, 0.86f, 1.0f},
    {"scrollbar.hover_thumb", 0.3f, 0.3f, 0.3f, 1.0f},
    {"scrollbar.active_thumb", 0.18f, 0.18f, 0.18f, 1.0f},
    {"combo.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"combo.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"combo.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"combo.active_bg", 0.18f, 0.18f, 0.18f, 1.0f},
    {"combo.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"combo.dropdown", 0.2f, 0.2f, 0.21f, 1.0f},
    {"combo.selected_bg", 0.26f, 0.52f, 0.86f, 0.35f},
    {"combo.disabled_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"combo.disabled_text", 0.42f, 0.42f, 0.42f, 1.0f},
    {"combo.shadow", 0.0f, 0.0f, 0.0f, 0.35f},
    {"menubar.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"menubar.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"menubar.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"menubar.active_bg", 0.18f, 0.18f, 0.18f, 1.0f},
    {"menubar.dropdown", 0.2f, 0.2f, 0.21f, 1.0f},
    {"menubar.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"menubar.check", 0.26f, 0.52f, 0.86f, 1.0f},
    {"menubar.separator", 0.3f, 0.3f, 0.3f, 1.0f},
    {"menubar.shortcut", 0.8f, 0.8f, 0.8f, 1.0f},
    {"menubar.disabled_text", 0.42f, 0.42f, 0.42f, 1.0f},
    {"menubar.shadow", 0.0f, 0.0f, 0.0f, 0.35f},
    {"toolbar.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"toolbar.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"toolbar.item_hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"toolbar.item_active_bg", 0.18f, 0.18f, 0.18f, 1.0f},
    {"toolbar.item_selected_bg", 0.26f, 0.52f, 0.86f, 0.35f},
    {"toolbar.item_icon", 0.8f, 0.8f, 0.8f, 1.0f},
    {"toolbar.item_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"toolbar.item_disabled_icon", 0.42f, 0.42f, 0.42f, 1.0f},
    {"toolbar.item_disabled_text", 0.42f, 0.42f, 0.42f, 1.0f},
    {"toolbar.separator", 0.3f, 0.3f, 0.3f, 1.0f},
    {"dialog.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"dialog.dim_bg", 0.0f, 0.0f, 0.0f, 0.5f},
    {"page_bar.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"page_bar.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"page_bar.active_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"page_bar.indicator", 0.26f, 0.52f, 0.86f, 1.0f},
    {"chart.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"chart.grid", 0.3f, 0.3f, 0.3f, 1.0f},
    {"chart.line", 0.26f, 0.52f, 0.86f, 1.0f},
    {"chart.fill_top", 0.26f, 0.52f, 0.86f, 1.0f},
    {"chart.fill_bottom", 0.26f, 0.52f, 0.86f, 0.35f},
    {"chart.point", 0.5f, 0.5f, 0.5f, 1.0f},
    {"chart.glow", 0.26f, 0.52f, 0.86f, 0.35f},
    {"chart.trend", 0.26f, 0.52f, 0.86f, 1.0f},
    {"chart.axis_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"table.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"table.alt_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"table.header_bg", 0.18f, 0.18f, 0.19f, 1.0f},
    {"table.header_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"table.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"table.line", 0.26f, 0.52f, 0.86f, 1.0f},
    {"table.row_selected", 0.26f, 0.52f, 0.86f, 0.35f},
    {"fab.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"fab.icon", 0.8f, 0.8f, 0.8f, 1.0f},
    {"fab.glow", 0.26f, 0.52f, 0.86f, 0.35f},
    {"app_bar.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"app_bar.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"app_bar.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"panel.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"panel.header_bg", 0.18f, 0.18f, 0.19f, 1.0f},
    {"panel.edge", 0.3f, 0.3f, 0.3f, 1.0f},
    {"panel.empty_text", 0.55f, 0.55f, 0.55f, 1.0f},
    {"group.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"group.title", 0.8f, 0.8f, 0.8f, 1.0f},
    {"listbox.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"listbox.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"listbox.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"listbox.row_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"listbox.row_selected", 0.26f, 0.52f, 0.86f, 0.35f},
    {"curve.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"curve.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"curve.grid", 0.3f, 0.3f, 0.3f, 1.0f},
    {"curve.line", 0.26f, 0.52f, 0.86f, 1.0f},
    {"curve.point", 0.5f, 0.5f, 0.5f, 1.0f},
    {"curve.point_active", 0.26f, 0.52f, 0.86f, 1.0f},
    {"separator.shadow", 0.0f, 0.0f, 0.0f, 0.35f},
    {"separator.highlight", 0.8f, 0.8f, 0.8f, 1.0f},
    {"tab.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"tab.active_bg", 0.18f, 0.18f, 0.18f, 1.0f},
    {"tab.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"tab.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"tab.close_color", 0.5f, 0.5f, 0.5f, 1.0f},
    {"tab.close_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"tab.active_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"tab.hover_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"splitter.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"splitter.hover_bg", 0.3f, 0.3f, 0.3f, 1.0f},
    {"splitter.drag_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"drag_preview.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"drag_preview.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"clip.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"grid.color", 0.3f, 0.3f, 0.3f, 1.0f},
    {"content_bounds.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"crop.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"crop.active_border", 0.26f, 0.52f, 0.86f, 1.0f},
    {"crop.label_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"crop.label_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"slice.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"slice.inner_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"slice.handle", 0.8f, 0.8f, 0.8f, 1.0f},
    {"tooltip.bg", 0.08f, 0.08f, 0.09f, 0.97f},
    {"tooltip.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"tooltip.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"minimap.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"minimap.content_fill", 0.2f, 0.2f, 0.21f, 1.0f},
    {"minimap.content_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"minimap.viewport_fill", 0.26f, 0.52f, 0.86f, 0.35f},
    {"minimap.viewport_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"history.row_current", 0.26f, 0.52f, 0.86f, 1.0f},
    {"history.row_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"history.text_future", 0.55f, 0.55f, 0.55f, 1.0f},
    {"tilepicker.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"tilepicker.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"tilepicker.cell_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"tilepicker.cell_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"tilepicker.selected", 0.26f, 0.52f, 0.86f, 1.0f},
    {"organize.badge_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"organize.space_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"organize.outside_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"organize.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"organize.scrap_tint", 0.26f, 0.52f, 0.86f, 0.25f},
    {"organize.grid_line", 0.3f, 0.3f, 0.3f, 1.0f},
    {"organize.cell_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"organize.sel_border", 0.26f, 0.52f, 0.86f, 1.0f},
    {"organize.drop_ok", 0.35f, 0.75f, 0.4f, 1.0f},
    {"organize.drop_bad", 0.86f, 0.3f, 0.28f, 1.0f},
    {"canvas.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"canvas.empty_text", 0.55f, 0.55f, 0.55f, 1.0f},
    {"canvas.target_highlight", 0.26f, 0.52f, 0.86f, 1.0f},
    {"canvas.ghost_tint", 0.26f, 0.52f, 0.86f, 0.25f},
    {"canvas.checker_light", 0.8f, 0.8f, 0.8f, 1.0f},
    {"canvas.checker_dark", 0.1f, 0.1f, 0.1f, 1.0f},
    {"selection.ants_light", 0.8f, 0.8f, 0.8f, 1.0f},
    {"selection.ants_dark", 0.1f, 0.1f, 0.1f, 1.0f},
    {"cursor.light", 0.8f, 0.8f, 0.8f, 1.0f},
    {"cursor.dark", 0.1f, 0.1f, 0.1f, 1.0f},
    {"cursor.icon", 0.8f, 0.8f, 0.8f, 1.0f},
    {"cursor.label_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"palette.swatch_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"palette.swatch_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"palette.swatch_selected", 0.26f, 0.52f, 0.86f, 1.0f},
    {"palette.swatch_dim", 0.5f, 0.5f, 0.5f, 1.0f},
    {"palette.swatch_new", 0.5f, 0.5f, 0.5f, 1.0f},
    {"palette.swatch_missing", 0.5f, 0.5f, 0.5f, 1.0f},
    {"palette.swatch_ramp", 0.3f, 0.3f, 0.3f, 1.0f},
    {"palette.isolate_tint", 0.26f, 0.52f, 0.86f, 0.25f},
    {"colorpicker.handle", 0.8f, 0.8f, 0.8f, 1.0f},
    {"colorpicker.handle_shadow", 0.0f, 0.0f, 0.0f, 0.35f},
    {"viewer.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"viewer.message_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"viewer.error_text", 0.86f, 0.3f, 0.28f, 1.0f},
    {"dialog.error_text", 0.86f, 0.3f, 0.28f, 1.0f},
    {"browser.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"browser.cell_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"browser.cell_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"browser.selected_border", 0.26f, 0.52f, 0.86f, 1.0f},
    {"browser.selected_tint", 0.26f, 0.52f, 0.86f, 0.35f},
    {"browser.marquee", 0.26f, 0.52f, 0.86f, 0.35f},
    {"browser.marquee_border", 0.26f, 0.52f, 0.86f, 1.0f},
    {"browser.brush", 0.26f, 0.52f, 0.86f, 1.0f},
    {"browser.tag_include", 0.35f, 0.75f, 0.4f, 1.0f},
    {"browser.tag_exclude", 0.86f, 0.3f, 0.28f, 1.0f},
    {"crop.dim", 0.0f, 0.0f, 0.0f, 0.5f},
    {"crop.line_shadow", 0.0f, 0.0f, 0.0f, 0.35f},
    {"crop.grid", 0.3f, 0.3f, 0.3f, 1.0f},
    {"loupe.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"loupe.grid", 0.3f, 0.3f, 0.3f, 1.0f},
    {"statusbar.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"statusbar.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"statusbar.dim_text", 0.55f, 0.55f, 0.55f, 1.0f},
    {"statusbar.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"binder.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"binder.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"binder.row_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"binder.row_selected", 0.26f, 0.52f, 0.86f, 0.35f},
    {"binder.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"binder.drop_ok", 0.35f, 0.75f, 0.4f, 1.0f},
    {"binder.drop_bad", 0.86f, 0.3f, 0.28f, 1.0f},
    {"outliner.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"outliner.header_bg", 0.18f, 0.18f, 0.19f, 1.0f},
    {"outliner.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"outliner.dim_text", 0.55f, 0.55f, 0.55f, 1.0f},
    {"outliner.grid_line", 0.3f, 0.3f, 0.3f, 1.0f},
    {"outliner.row_hover", 0.3f, 0.3f, 0.3f, 1.0f},
    {"outliner.row_selected", 0.26f, 0.52f, 0.86f, 0.35f},
    {"outliner.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"corkboard.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"corkboard.card_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"corkboard.card_border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"corkboard.card_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"corkboard.synopsis_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"corkboard.card_selected", 0.26f, 0.52f, 0.86f, 0.35f},
    {"inspector.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"inspector.header_bg", 0.18f, 0.18f, 0.19f, 1.0f},
    {"inspector.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"inspector.dim_text", 0.55f, 0.55f, 0.55f, 1.0f},
    {"inspector.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"flow.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"flow.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"flow.gutter_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"flow.gutter_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"flow.gutter_active_text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"flow.caret", 0.26f, 0.52f, 0.86f, 1.0f},
    {"flow.selection", 0.26f, 0.52f, 0.86f, 0.35f},
    {"flow.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"flow.focus_dim", 0.5f, 0.5f, 0.5f, 1.0f},
    {"badge.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"badge.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"badge.emotion_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"badge.condition_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"badge.action_bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"badge.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"override.bg", 0.2f, 0.2f, 0.21f, 1.0f},
    {"override.text", 0.8f, 0.8f, 0.8f, 1.0f},
    {"override.border", 0.3f, 0.3f, 0.3f, 1.0f},
    {"code.keyword", 0.26f, 0.52f, 0.86f, 1.0f},
    {"code.string", 0.8f, 0.8f, 0.8f, 1.0f},
    {"code.comment", 0.55f, 0.55f, 0.55f, 1.0f},
    {"code.number", 0.8f, 0.8f, 0.8f, 1.0f},
    {"code.name", 0.8f, 0.8f, 0.8f, 1.0f},
    {"code.error", 0.86f, 0.3f, 0.28f, 1.0f},
};

// Ties a metric's name to its storage and defaults. The row number is the public index and is
// separate from the place in the struct.
struct GlobalKey {
    const char* name;
    int place;  // float index in ThemeGlobals
    // 1 or 2 floats; the second, if there is one, sits at place + 1.
    int arity;
    // def1 is read only when arity is 2.
    float def0, def1;
};

// Places jump by two after a pair: spacing takes 2 and 3, so padding starts at 4. Row order and
// place may differ, as in row 60, selection_ants_width, whose place is 65. Two rows must not share
// a place, or resetting one metric would overwrite the other.
static const GlobalKey kGlobals[THEME_GLOBAL_COUNT] = {
    {"rounding", 0, 1, 4, 0},
    {"border_width", 1, 1, 1, 0},
    {"spacing", 2, 2, 4, 4},
    {"padding", 4, 2, 8, 8},
    {"font_size", 6, 1, 13, 0},
    {"slider_thumb_width", 7, 1, 16, 0},
    {"knob_size", 8, 1, 36, 0},
    {"checkbox_size", 9, 1, 16, 0},
    {"progress_bar_height", 10, 1, 12, 0},
    {"seekbar_height", 11, 1, 6, 0},
    {"seekbar_thumb_width", 12, 1, 14, 0},
    {"textbox_width", 13, 1, 200, 0},
    {"textbox_pad_x", 14, 1, 6, 0},
    {"textbox_pad_y", 15, 1, 4, 0},
    {"caret_blink_rate", 16, 1, 0, 0},
    {"scrollbar_width", 17, 1, 10, 0},
    {"scrollbar_grab", 18, 1, 0, 0},
    {"scroll_step", 19, 1, 120, 0},
    {"scrollbar_thumb_min", 20, 1, 24, 0},
    {"scrollbar_buttons", 21, 1, 0, 0},
    {"key_repeat_delay", 22, 1, 0.4f, 0},
    {"key_repeat_rate", 23, 1, 0.05f, 0},
    {"tab_header_height", 24, 1, 20, 0},
    {"tab_hpad", 25, 1, 10, 0},
    {"tab_close_size", 26, 1, 14, 0},
    {"splitter_width", 27, 1, 4, 0},
    {"drag_preview_rounding", 28, 1, 4, 0},
    {"toolbar_button_size", 29, 1, 32, 0},
    {"drag_threshold", 30, 1, 3, 0},
    {"tooltip_delay", 31, 1, 0.5f, 0},
    {"menu_min_width", 32, 1, 220, 0},
    {"menu_drop_shadow", 33, 1, 1, 0},
    {"menu_max_visible", 34, 1, 10, 0},
    {"popup_pad_y", 35, 1, 4, 0},
    {"text_line_scale", 36, 1, 1, 0},
    {"slice_border_width", 37, 1, 1.5f, 0},
    {"slice_handle_size", 38, 1, 7, 0},
    {"statusbar_height", 39, 1, 22, 0},
    {"dock_min_panel", 40, 1, 80, 0},
    {"dock_max_panel", 41, 1, 0, 0},
    {"dock_splitter_grab", 42, 1, 6, 0},
    {"hit_slop", 43, 1, 2, 0},
    {"touch_target", 44, 1, 48, 0},
    {"touch_scale", 45, 1, 1.25f, 0},
    {"slider_track_height", 46, 1, 4, 0},
    {"slider_thumb_half_base", 47, 1, 6, 0},
    {"slider_thumb_height", 48, 1, 9, 0},
    {"page_bar_height", 49, 1, 72, 0},
    {"page_bar_pill_width", 50, 1, 64, 0},
    {"page_bar_pill_height", 51, 1, 32, 0},
    {"page_bar_icon_size", 52, 1, 24, 0},
    {"app_bar_center_title", 53, 1, 0, 0},
    {"caption_scale", 54, 1, 0.85f, 0},
    {"caption_tracking", 55, 1, 0, 0},
    {"page_bar_label_scale", 56, 1, 1, 0},
    {"touch_slop", 57, 1, 8, 0},
    {"swatch_size", 58, 1, 18, 0},
    {"color_strip_width", 59, 1, 14, 0},
    {"curve_editor_size", 60, 1, 256, 0},
    {"curve_point_size", 61, 1, 8, 0},
    {"selection_ants_width", 65, 1, 1, 0},
    {"selection_ants_speed", 66, 1, 6, 0},
    {"flow_font_size", 62, 1, 12, 0},
    {"flow_line_spacing", 63, 1, 1.3f, 0},
    {"flow_column_width", 64, 1, 66, 0},
};

// This and the name tables below are indexed directly by the enum value, so a reordered enum needs
// its table reordered with it.
static const char* const kLayerTypes[SKIN_LAYER_TYPE_COUNT] = {
    "group", "circle", "rounded_rect", "ring", "arc", "capsule", "star_polygon", "text", "glyph", "triangle"};
static const char* const kPaintKinds[SKIN_PAINT_KIND_COUNT] = {"solid", "linear_gradient", "rings", "noise",
                                                               "grain"};
static const char* const kEffects[SKIN_EFFECT_KIND_COUNT] = {"none", "shadow", "glow", "inner_shadow"};
static const char* const kMetricRefs[SKIN_REF_COUNT] = {"none", "rounding", "border_width"};
static const char* const kAligns[SKIN_ALIGN_COUNT] = {"center", "left", "right"};
static const char* const kStates[SKIN_STATE_COUNT] = {"normal", "hover", "active", "disabled", "focused", "selected"};
static const char* const kBindingSlots[SKIN_BINDING_SLOTS] = {"rotation", "sweep",  "fill_height", "offset_x",
                                                              "offset_y", "opacity", "fill_width"};
static const char* const kBindingKinds[SKIN_BINDING_KIND_COUNT] = {"none",    "value",     "value_angle",
                                                                   "inverse", "mod_depth", "mod_value"};
// One mask per binding slot, in the order of kBindingSlots.
static const int kBindingLegal[SKIN_BINDING_SLOTS] = {4, 18, 10, 34, 34, 2, 10};

int themePaletteCount() { return THEME_PALETTE_COUNT; }
// Gives an empty string rather than null for a bad index, so the result can go straight to string
// functions. The other name getters here do the same.
const char* themePaletteName(int index) {
    return index >= 0 && index < THEME_PALETTE_COUNT ? kPalette[index].name : "";
}
// Linear search with exact case; -1 for null or an unknown name. The index found is the one the
// palette accessors take.
int themePaletteIndex(const char* fullName) {
    if (!fullName) return -1;
    for (int i = 0; i < THEME_PALETTE_COUNT; i++)
        if (strcmp(kPalette[i].name, fullName) == 0) return i;
    return -1;
}
int themeGlobalCount() { return THEME_GLOBAL_COUNT; }
const char* themeGlobalName(int index) { return index >= 0 && index < THEME_GLOBAL_COUNT ? kGlobals[index].name : ""; }
int themeGlobalArity(int index) { return index >= 0 && index < THEME_GLOBAL_COUNT ? kGlobals[index].arity : 0; }
// Maps the public index to the float index inside ThemeGlobals, -1 when out of range. The two
// numbers differ for many metrics: font_size is index 4 but place 6.
int themeGlobalPlace(int index) { return index >= 0 && index < THEME_GLOBAL_COUNT ? kGlobals[index].place : -1; }
int themeGlobalIndex(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < THEME_GLOBAL_COUNT; i++)
        if (strcmp(kGlobals[i].name, name) == 0) return i;
    return -1;
}

// The shared bounds check behind the skin name getters; count must be the length of table.
static const char* tableName(const char* const* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "";
}
const char* skinLayerTypeName(int type) { return tableName(kLayerTypes, SKIN_LAYER_TYPE_COUNT, type); }
const char* skinPaintKindName(int kind) { return tableName(kPaintKinds, SKIN_PAINT_KIND_COUNT, kind); }
const char* skinEffectName(int kind) { return tableName(kEffects, SKIN_EFFECT_KIND_COUNT, kind); }
const char* skinMetricRefName(int ref) { return tableName(kMetricRefs, SKIN_REF_COUNT, ref); }
const char* skinAlignName(int align) { return tableName(kAligns, SKIN_ALIGN_COUNT, align); }
const char* skinStateName(int bit) { return tableName(kStates, SKIN_STATE_COUNT, bit); }
const char* skinBindingSlotName(int slot) { return tableName(kBindingSlots, SKIN_BINDING_SLOTS, slot); }
const char* skinBindingKindName(int kind) { return tableName(kBindingKinds, SKIN_BINDING_KIND_COUNT, kind); }
int skinBindingLegalMask(int slot) { return slot >= 0 && slot < SKIN_BINDING_SLOTS ? kBindingLegal[slot] : 0; }

// ---- allocation seam ----

static int gAllocFailAt;

// 1 makes the next themeRealloc fail, 3 the third from now; 0 or less turns it off. After the one
// failure the counter rests at 0 and later calls go through again.
void themeSetAllocFailAt(int n) { gAllocFailAt = n; }

// Behaves like realloc: a null block allocates, and on null the old block is untouched and still
// belongs to the caller. The forced failure returns before realloc runs, so it keeps that rule
// too.
void* themeRealloc(void* block, size_t bytes) {
    if (gAllocFailAt > 0 && --gAllocFailAt == 0) return nullptr;
    return realloc(block, bytes);
}

// ---- lifecycle ----

static void globalsDefault(ThemeGlobals* g) {
    // Treats the struct as a flat float array, which needs ThemeGlobals to consist of floats with
    // no other member between them.
    float* f = (float*)g;
    for (int i = 0; i < THEME_GLOBAL_COUNT; i++) {
        f[kGlobals[i].place] = kGlobals[i].def0;
        if (kGlobals[i].arity == 2) f[kGlobals[i].place + 1] = kGlobals[i].def1;
    }
}

// Restores value and ref only. The "set" bit and the layers that refer to this entry are left for
// the caller to update.
static void paletteDefault(PaletteEntry* palette, int index) {
    palette[index].ref = COLOR_REF_LITERAL;
    palette[index].r = kPalette[index].r;
    palette[index].g = kPalette[index].g;
    palette[index].b = kPalette[index].b;
    palette[index].a = kPalette[index].a;
}

// Puts all values back to defaults but leaves the name lookup describing the old skins, so a
// caller must rebuild it once the new skins are in. Loading can then fill the theme and build the
// table just once.
void themeResetKeepLookup(Theme* theme) {
    for (int i = 0; i < THEME_PALETTE_COUNT; i++) paletteDefault(theme->palette, i);
    globalsDefault(&theme->globals);
    theme->paletteVarCount = 0;
    theme->customCount = 0;
    memset(theme->custom, 0, sizeof theme->custom);
    // Only the counts drop; the skin and layer blocks and their capacities stay for reuse by the
    // next load.
    theme->skinCount = 0;
    theme->layerCount = 0;
    theme->instanceCount = 0;
    theme->fontSize = 13;
    theme->name[0] = 0;
    theme->fontDefault[0] = theme->fontIcons[0] = theme->fontBold[0] = 0;
    theme->fontItalic[0] = theme->fontBoldItalic[0] = theme->fontMono[0] = 0;
    // Clears the marks of explicitly set entries and metrics, so after a reset everything counts
    // as default.
    memset(theme->paletteSet, 0, sizeof theme->paletteSet);
    memset(theme->globalSet, 0, sizeof theme->globalSet);
    theme->fontSet = 0;
}

// Leaves a theme with default colours and metrics but no skins at all; themeLoadBuiltinSkins is
// the one that adds those.
void themeReset(Theme* theme) {
    if (!theme) return;
    themeResetKeepLookup(theme);
    themeRebuildSkinLookup(theme);
}

// The order matters: the reset empties the skin list, reading fills it, refs are resolved once
// layers and palette are both in place, and the lookup comes last because it is built from the
// finished names.
void themeLoadBuiltinSkins(Theme* theme) {
    if (!theme) return;
    themeResetKeepLookup(theme);
    strCopy(theme->name, "Default", sizeof theme->name);
    themeReadBuiltinSkins(theme);
    themeResolveRefs(theme);
    themeRebuildSkinLookup(theme);
}

// Releases what the theme owns but not the Theme itself, which may be embedded or on the heap.
// Pointers and capacities are cleared, so the theme can grow again or be passed here a second
// time.
void themeFree(Theme* theme) {
    if (!theme) return;
    free(theme->skins);
    free(theme->layers);
    free(theme->lookup);
    theme->skins = nullptr;
    theme->layers = nullptr;
    theme->lookup = nullptr;
    theme->skinCount = theme->skinCapacity = 0;
    theme->layerCount = theme->layerCapacity = 0;
    theme->lookupSlots = 0;
}

// The caller owns the result and releases it with themeFree followed by free. Null means the Theme
// itself could not be allocated.
Theme* themeNewDefault() {
    Theme* theme = (Theme*)themeRealloc(nullptr, sizeof(Theme));
    if (!theme) return nullptr;
    // Must come before loading: growth reads the skin and layer pointers and capacities, and the
    // block from realloc holds arbitrary bytes.
    memset(theme, 0, sizeof *theme);
    themeLoadBuiltinSkins(theme);
    return theme;
}

static void resolveSlot(const Theme* theme, ColorSlot* slot) {
    // Refs above the base do not name a palette entry; such a slot keeps the colour it already
    // holds.
    if (slot->ref > COLOR_REF_ENTRY_BASE) return;
    int code = COLOR_REF_ENTRY_BASE - slot->ref;
    int entry = code % 1024;
    int percent = code / 1024;
    // The remainder can reach 1023, beyond the palette; such a ref leaves the slot unchanged.
    if (entry >= THEME_PALETTE_COUNT) return;
    const PaletteEntry& e = theme->palette[entry];
    // A percent of 0 means no scaling, so a plain entry reference does not turn black.
    float factor = percent > 0 ? (float)percent / 100.0f : 1.0f;
    slot->r = e.r * factor;
    slot->g = e.g * factor;
    slot->b = e.b * factor;
    // Alpha is taken as it is; the percentage changes brightness only.
    slot->a = e.a;
}

// Refreshes the palette colours copied into every layer. Anything that changes palette entries has
// to call it afterwards, or skins go on showing the old colour. It visits the whole pool, so
// several edits can share one call when made directly on the palette.
void themeResolveRefs(Theme* theme) {
    if (!theme || !theme->layers) return;
    for (int i = 0; i < theme->layerCount; i++) {
        SkinLayer* l = &theme->layers[i];
        resolveSlot(theme, &l->fill.color);
        resolveSlot(theme, &l->fill.color2);
        resolveSlot(theme, &l->fill.mid);
        resolveSlot(theme, &l->fill.mid2);
        resolveSlot(theme, &l->stroke.color);
        resolveSlot(theme, &l->stroke.color2);
        resolveSlot(theme, &l->effectColor);
    }
}

// 32-bit FNV-1a over the bytes up to the terminator; name must not be null. Reading unsigned chars
// gives the same hash for non-ASCII bytes whether plain char is signed or not.
uint32_t themeNameHash(const char* name) {
    uint32_t h = 0x811c9dc5u;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        h ^= *p;
        h *= 16777619u;
    }
    // Keeps 0 out of the range of results by mapping it to 1.
    return h ? h : 1;
}

// Builds an open-addressed table from the current skin names. The size doubles until it is at
// least twice the skin count, so 100 skins get 200 slots or more. With half the slots free, the
// probe loop below always meets an empty one. Call it after adding, removing, renaming or
// reordering skins.
void themeRebuildSkinLookup(Theme* theme) {
    if (!theme) return;
    int size = SKIN_LOOKUP_MIN;
    while (size < theme->skinCount * 2) size *= 2;
    // A table that already has the right size is reused, so a rebuild after a rename allocates
    // nothing.
    if (size != theme->lookupSlots || !theme->lookup) {
        SkinLookupSlot* table = (SkinLookupSlot*)themeRealloc(theme->lookup, (size_t)size * sizeof(SkinLookupSlot));
        if (!table) {
            LOGF(LOG_ERROR, "theme: skin lookup allocation of %d slots failed", size);
            // The old table still describes an earlier skin list, so it is dropped. Lookups then
            // find no name until a later rebuild succeeds.
            free(theme->lookup);
            theme->lookup = nullptr;
            theme->lookupSlots = 0;
            return;
        }
        theme->lookup = table;
        theme->lookupSlots = size;
    }
    // Zero in indexPlusOne marks a free slot, so this one clear empties the table.
    memset(theme->lookup, 0, (size_t)size * sizeof(SkinLookupSlot));
    for (int i = 0; i < theme->skinCount; i++) {
        uint32_t h = themeNameHash(theme->skins[i].name);
        // Masking equals a modulo only when size is a power of two, which requires SKIN_LOOKUP_MIN
        // to be one.
        int slot = (int)(h & (uint32_t)(size - 1));
        while (theme->lookup[slot].indexPlusOne != 0) slot = (slot + 1) & (size - 1);
        theme->lookup[slot].hash = h;
        // Stored one higher so that skin 0 can be told from a free slot.
        theme->lookup[slot].indexPlusOne = (int16_t)(i + 1);
        strCopy(theme->lookup[slot].name, theme->skins[i].name, SKIN_NAME_MAX);
    }
}

// Probes from the hash's home slot until the name or a free slot turns up. Skins are inserted in
// index order, so of two with the same name the lower index is found. Returns -1 for a null or
// empty name and when there is no table.
int themeSkinIndex(const Theme* theme, const char* name) {
    if (!theme || !name || !name[0] || !theme->lookup || theme->lookupSlots <= 0) return -1;
    uint32_t h = themeNameHash(name);
    int mask = theme->lookupSlots - 1;
    int slot = (int)(h & (uint32_t)mask);
    // The bound ends the search even if no slot is free.
    for (int probes = 0; probes < theme->lookupSlots; probes++) {
        const SkinLookupSlot& s = theme->lookup[slot];
        if (s.indexPlusOne == 0) return -1;
        // The hash is compared first, which spares most string compares. A name too long to be
        // stored is refused, so it cannot match a shortened one.
        if (s.hash == h && strncmp(s.name, name, SKIN_NAME_MAX) == 0 && strlen(name) < SKIN_NAME_MAX) {
            int index = s.indexPlusOne - 1;
            // The skin list can shrink before the lookup is rebuilt; an index past its end is
            // reported as not found.
            return index < theme->skinCount ? index : -1;
        }
        slot = (slot + 1) & mask;
    }
    return -1;
}

// The pointer goes into the skin array and is lost when skinRegistryReserve grows it. Keep the
// index or the name across loads.
ThemeSkin* themeSkinFind(const Theme* theme, const char* name) {
    int index = themeSkinIndex(theme, name);
    return index >= 0 ? &theme->skins[index] : nullptr;
}

// ---- growth ----

int skinRegistryReserve(Theme* theme, int count) {
    // Returns 0 when there is room and -1 on failure; the existing skins survive either way.
    // Success may move the array, so ThemeSkin pointers must be fetched again.
    if (count <= theme->skinCapacity) return 0;
    // Doubled in 64 bits, so the sum cannot overflow before the limit is tested. The limit applies
    // to the doubled value: from 16384 the next step is 32768, which is refused even if only 16385
    // were asked for.
    long long cap = theme->skinCapacity > 0 ? theme->skinCapacity : SKIN_REGISTRY_FIRST;
    while (cap < count) cap *= 2;
    // Registry indexes live in int16 lookup slots.
    void* grown = cap <= 32767 ? themeRealloc(theme->skins, (size_t)cap * sizeof(ThemeSkin)) : nullptr;
    if (!grown) {
        LOGF(LOG_ERROR, "theme: skin registry allocation of %d types failed", (int)cap);
        return -1;
    }
    theme->skins = (ThemeSkin*)grown;
    theme->skinCapacity = (int32_t)cap;
    return 0;
}

// The layer counterpart of skinRegistryReserve, with the same results and the same effect on
// pointers. The ceiling is 16,777,216 layers. Layers link to each other by index, so the links
// stay valid when the pool moves.
int skinPoolReserve(Theme* theme, int count) {
    if (count <= theme->layerCapacity) return 0;
    long long cap = theme->layerCapacity > 0 ? theme->layerCapacity : SKIN_POOL_FIRST;
    while (cap < count) cap *= 2;
    void* grown = cap <= (1 << 24) ? themeRealloc(theme->layers, (size_t)cap * sizeof(SkinLayer)) : nullptr;
    if (!grown) {
        LOGF(LOG_ERROR, "theme: skin layer pool allocation of %d layers failed", (int)cap);
        return -1;
    }
    theme->layers = (SkinLayer*)grown;
    theme->layerCapacity = (int32_t)cap;
    return 0;
}

// Gives a new layer its neutral state. Color refs are left at 0 by the clear, and 0 is also the
// index of the first palette variable, so readers of refs need the slot's "set" flag as well.
void skinLayerInit(SkinLayer* layer) {
    memset(layer, 0, sizeof *layer);
    // 0 is a real layer index, so "no link" has to be -1.
    layer->firstChild = layer->nextSibling = layer->parent = -1;
    layer->visible = 1;
    // A zero scale would wipe out whatever a binding delivers, so the multiplier starts at 1.
    for (int i = 0; i < SKIN_BINDING_SLOTS; i++) layer->bindings[i].scale = 1;
}

// Deep copy: dst keeps its own skin, layer and lookup blocks and shares none with src. dst must
// already be a valid or zeroed theme, because its capacities and pointers are reused. Assigning a
// theme to itself does nothing.
void themeAssign(Theme* dst, const Theme* src) {
    if (!dst || !src || dst == src) return;
    memcpy(dst->name, src->name, sizeof dst->name);
    memcpy(dst->dir, src->dir, sizeof dst->dir);
    dst->paletteVarCount = src->paletteVarCount;
    memcpy(dst->paletteVars, src->paletteVars, sizeof dst->paletteVars);
    dst->globals = src->globals;
    memcpy(dst->palette, src->palette, sizeof dst->palette);
    memcpy(dst->fontDefault, src->fontDefault, sizeof dst->fontDefault);
    memcpy(dst->fontIcons, src->fontIcons, sizeof dst->fontIcons);
    memcpy(dst->fontBold, src->fontBold, sizeof dst->fontBold);
    memcpy(dst->fontItalic, src->fontItalic, sizeof dst->fontItalic);
    memcpy(dst->fontBoldItalic, src->fontBoldItalic, sizeof dst->fontBoldItalic);
    memcpy(dst->fontMono, src->fontMono, sizeof dst->fontMono);
    dst->fontSize = src->fontSize;
    dst->customCount = src->customCount;
    memcpy(dst->custom, src->custom, sizeof dst->custom);
    // Emptied before growing, so a failed reservation leaves dst with no skins instead of old
    // skins under new colours.
    dst->skinCount = 0;
    dst->layerCount = 0;
    // Both arrays are reserved before either is copied, because skins are of no use without their
    // layers. On failure the rest of the theme is still copied.
    if (skinRegistryReserve(dst, src->skinCount) != 0 || skinPoolReserve(dst, src->layerCount) != 0) {
        LOGF(LOG_ERROR, "theme: themeAssign could not copy the skins");
    } else {
        // The count test avoids memcpy with the null pointers that an empty theme may hold.
        if (src->skinCount > 0) memcpy(dst->skins, src->skins, (size_t)src->skinCount * sizeof(ThemeSkin));
        if (src->layerCount > 0) memcpy(dst->layers, src->layers, (size_t)src->layerCount * sizeof(SkinLayer));
        dst->skinCount = src->skinCount;
        dst->layerCount = src->layerCount;
    }
    dst->instanceCount = src->instanceCount;
    memcpy(dst->instances, src->instances, sizeof dst->instances);
    memcpy(dst->paletteSet, src->paletteSet, sizeof dst->paletteSet);
    memcpy(dst->globalSet, src->globalSet, sizeof dst->globalSet);
    dst->fontSet = src->fontSet;
    // The table is built from dst's own skins rather than copied, since its size and block belong
    // to dst.
    themeRebuildSkinLookup(dst);
}

// Created on first use and kept from then on; null until a complete built-in theme has been made.
static Theme* gBuiltin;

// Returns the shared default theme, which callers must neither change nor free. Null means memory
// ran out; the next call tries again.
const Theme* themeBuiltin() {
    if (gBuiltin) return gBuiltin;
    Theme* made = themeNewDefault();
    // A copy source cut short by a failed allocation would stay short for
    // the life of the process; try again on the next load instead.
    if (made && made->skinCount != DEFAULT_SKIN_COUNT) {
        // Inner blocks first, then the Theme, as for any result of themeNewDefault.
        themeFree(made);
        free(made);
        made = nullptr;
    }
    gBuiltin = made;
    return gBuiltin;
}

// ---- value accessors ----

static int inRange(int i, int n) { return i >= 0 && i < n; }
// One bit per index, eight to a byte: index 13 is bit 5 of byte 1, mask 32. The caller checks the
// range.
static void markSet(uint8_t* marks, int index) { marks[index / 8] |= (uint8_t)(1u << (index & 7)); }
static void markClear(uint8_t* marks, int index) { marks[index / 8] &= (uint8_t)~(1u << (index & 7)); }

// Writes colour and ref together and nothing else. It works on a bare palette array, so marking
// the entry as set and refreshing the layers is up to the caller.
void paletteEntrySet(PaletteEntry* palette, int index, ColorRgba color, int32_t ref) {
    if (!palette || !inRange(index, THEME_PALETTE_COUNT)) return;
    palette[index] = {ref, color.r, color.g, color.b, color.a};
}

// A missing palette or bad index yields opaque black, so out is always filled if given.
void paletteEntryGet(const PaletteEntry* palette, int index, ColorRgba* out) {
    if (!out) return;
    if (!palette || !inRange(index, THEME_PALETTE_COUNT)) {
        *out = {0, 0, 0, 1};
        return;
    }
    *out = {palette[index].r, palette[index].g, palette[index].b, palette[index].a};
}

// Gives direct access for editing. Writes through the pointer neither mark the entry as set nor
// reach the layers; follow them with themeResolveRefs.
PaletteEntry* themePaletteEntry(Theme* theme, int index) {
    return theme && inRange(index, THEME_PALETTE_COUNT) ? &theme->palette[index] : nullptr;
}

// Sets a fixed colour and cuts any link to a variable, so later variable changes pass this entry
// by. The layers are refreshed at once.
void themePaletteSetColor(Theme* theme, int index, ColorRgba color) {
    if (!theme || !inRange(index, THEME_PALETTE_COUNT)) return;
    paletteEntrySet(theme->palette, index, color, COLOR_REF_LITERAL);
    markSet(theme->paletteSet, index);
    themeResolveRefs(theme);
}

// Links the entry to a variable and takes over its present colour. The ref is the variable's
// index, which themePaletteVarRemove keeps right when variables shift.
void themePaletteBindVar(Theme* theme, int index, int var) {
    if (!theme || !inRange(index, THEME_PALETTE_COUNT) || !inRange(var, theme->paletteVarCount)) return;
    paletteEntrySet(theme->palette, index, theme->paletteVars[var].color, var);
    markSet(theme->paletteSet, index);
    themeResolveRefs(theme);
}

// Goes back to the default colour, which also drops a variable link, and clears the mark so the
// entry no longer counts as set.
void themePaletteReset(Theme* theme, int index) {
    if (!theme || !inRange(index, THEME_PALETTE_COUNT)) return;
    paletteDefault(theme->palette, index);
    markClear(theme->paletteSet, index);
    themeResolveRefs(theme);
}

// Tells whether the entry was set explicitly; a colour that happens to equal the default still
// counts.
int themePaletteIsSet(const Theme* theme, int index) {
    if (!theme || !inRange(index, THEME_PALETTE_COUNT)) return 0;
    return (theme->paletteSet[index / 8] >> (index & 7)) & 1;
}

// Any nonzero component picks the second float of a pair and is ignored for a single metric. For
// spacing, component 1 reads place 2 + 1 = 3.
float themeGlobalGet(const Theme* theme, int index, int component) {
    if (!theme || !inRange(index, THEME_GLOBAL_COUNT)) return 0;
    const float* f = (const float*)&theme->globals;
    int place = kGlobals[index].place + (component != 0 && kGlobals[index].arity == 2 ? 1 : 0);
    return f[place];
}

void themeGlobalSet(Theme* theme, int index, int component, float value) {
    if (!theme || !inRange(index, THEME_GLOBAL_COUNT)) return;
    float* f = (float*)&theme->globals;
    // Component 1 of a single metric would land on the next metric.
    int place = kGlobals[index].place + (component != 0 && kGlobals[index].arity == 2 ? 1 : 0);
    f[place] = value;
    // The mark covers the whole metric: setting one component of a pair marks both.
    markSet(theme->globalSet, index);
}

int themePaletteVarCount(const Theme* theme) { return theme ? theme->paletteVarCount : 0; }
const char* themePaletteVarName(const Theme* theme, int index) {
    return theme && inRange(index, theme->paletteVarCount) ? theme->paletteVars[index].name : "";
}
// Writing through this pointer changes the variable alone. Entries, layers and custom values hold
// copies, which themePaletteVarSetColor updates.
ColorRgba* themePaletteVarColor(Theme* theme, int index) {
    return theme && inRange(index, theme->paletteVarCount) ? &theme->paletteVars[index].color : nullptr;
}

int themePaletteVarFind(const Theme* theme, const char* name) {
    if (!theme || !name) return -1;
    for (int i = 0; i < theme->paletteVarCount; i++)
        if (strcmp(theme->paletteVars[i].name, name) == 0) return i;
    return -1;
}

// Appends a variable and returns its index. Returns -1 when the table is full or the name is
// empty, too long or taken; names must be unique because they are looked up by first match.
int themePaletteVarAdd(Theme* theme, const char* name, ColorRgba color) {
    if (!theme || !name || theme->paletteVarCount >= THEME_PALETTE_VARS_MAX) return -1;
    size_t len = strlen(name);
    if (len == 0 || len >= THEME_VAR_NAME_MAX || themePaletteVarFind(theme, name) >= 0) return -1;
    PaletteVar* v = &theme->paletteVars[theme->paletteVarCount];
    // The clear also supplies the terminator, as len is less than the name's size.
    memset(v, 0, sizeof *v);
    memcpy(v->name, name, len);
    v->color = color;
    return theme->paletteVarCount++;
}

// References go by index, so a rename needs no update elsewhere. Returns 0, or -1 when another
// variable has the name; giving a variable its own name again is accepted.
int themePaletteVarRename(Theme* theme, int index, const char* name) {
    if (!theme || !name || !inRange(index, theme->paletteVarCount)) return -1;
    size_t len = strlen(name);
    if (len == 0 || len >= THEME_VAR_NAME_MAX) return -1;
    int other = themePaletteVarFind(theme, name);
    if (other >= 0 && other != index) return -1;
    // Clears the tail a longer old name would leave behind the new one.
    memset(theme->paletteVars[index].name, 0, THEME_VAR_NAME_MAX);
    memcpy(theme->paletteVars[index].name, name, len);
    return 0;
}

// Changes the colour only and leaves ref alone, so the slot stays linked.
static void slotColor(ColorSlot* s, ColorRgba c) {
    s->r = c.r;
    s->g = c.g;
    s->b = c.b;
    s->a = c.a;
}

// Stores the new colour and pushes it to the palette entries, layer slots and custom values that
// carry this index as their ref. Returns -1 for a bad index.
int themePaletteVarSetColor(Theme* theme, int index, ColorRgba color) {
    if (!theme || !inRange(index, theme->paletteVarCount)) return -1;
    theme->paletteVars[index].color = color;
    for (int i = 0; i < THEME_PALETTE_COUNT; i++)
        if (theme->palette[i].ref == index) paletteEntrySet(theme->palette, i, color, index);
    for (int i = 0; i < theme->layerCount; i++) {
        SkinLayer* l = &theme->layers[i];
        ColorSlot* slots[7] = {&l->fill.color, &l->fill.color2, &l->fill.mid, &l->fill.mid2,
                               &l->stroke.color, &l->stroke.color2, &l->effectColor};
        for (ColorSlot* s : slots)
            if (s->ref == index) slotColor(s, color);
    }
    for (int i = 0; i < theme->customCount; i++) {
        ThemeCustomValue* c = &theme->custom[i];
        if (c->used && c->kind == THEME_CUSTOM_COLOR && c->colourRef == index) c->colour = color;
    }
    // Has to come after the palette loop: a layer may refer to a palette entry that has just taken
    // the new colour, and so depends on the variable at second hand.
    themeResolveRefs(theme);
    return 0;
}

// The layer slots that are in use: those the use count, removal and merge see.
static int layerUsedSlots(SkinLayer* l, ColorSlot** out) {
    // The flags are needed because a slot that was never set holds ref 0, which reads as variable
    // 0. Without them nearly every layer would seem to use the first variable. out needs room for
    // six pointers.
    int n = 0;
    if (l->fill.colorSet) out[n++] = &l->fill.color;
    if (l->fill.color2Set) out[n++] = &l->fill.color2;
    if (l->fill.midCount >= 1) out[n++] = &l->fill.mid;
    if (l->fill.midCount == 2) out[n++] = &l->fill.mid2;
    if (l->stroke.colorSet) out[n++] = &l->stroke.color;
    if (l->effectColorSet) out[n++] = &l->effectColor;
    return n;
}

// Counts direct references from palette entries, used layer slots and custom colours. A layer that
// follows a palette entry bound to the variable is not counted; the entry is.
int themePaletteVarUseCount(const Theme* theme, int index) {
    if (!theme || !inRange(index, theme->paletteVarCount)) return 0;
    int count = 0;
    for (int i = 0; i < THEME_PALETTE_COUNT; i++)
        if (theme->palette[i].ref == index) count++;
    for (int i = 0; i < theme->layerCount; i++) {
        ColorSlot* slots[6];
        int n = layerUsedSlots(&theme->layers[i], slots);
        for (int k = 0; k < n; k++)
            if (slots[k]->ref == index) count++;
    }
    for (int i = 0; i < theme->customCount; i++) {
        const ThemeCustomValue* c = &theme->custom[i];
        if (c->used && c->kind == THEME_CUSTOM_COLOR && c->colourRef == index) count++;
    }
    return count;
}

// With variable 2 removed, ref 2 becomes a literal, 5 becomes 4 and 1 stays 1.
static int32_t refAfterRemove(int32_t ref, int removed) {
    if (ref == removed) return COLOR_REF_LITERAL;
    if (ref > removed) return ref - 1;
    return ref;
}

// Users of the removed variable keep their present colour as a literal, and higher refs move down
// by one to follow the shifted table. No colour changes, so the layers need no resolving. Indexes
// held outside the theme must be adjusted by the caller.
int themePaletteVarRemove(Theme* theme, int index) {
    if (!theme || !inRange(index, theme->paletteVarCount)) return -1;
    // Only refs of 0 and up are variable indexes.
    for (int i = 0; i < THEME_PALETTE_COUNT; i++)
        if (theme->palette[i].ref >= 0) theme->palette[i].ref = refAfterRemove(theme->palette[i].ref, index);
    for (int i = 0; i < theme->layerCount; i++) {
        ColorSlot* slots[6];
        int n = layerUsedSlots(&theme->layers[i], slots);
        for (int k = 0; k < n; k++)
            if (slots[k]->ref >= 0) slots[k]->ref = refAfterRemove(slots[k]->ref, index);
    }
    for (int i = 0; i < theme->customCount; i++) {
        ThemeCustomValue* c = &theme->custom[i];
        if (c->used && c->kind == THEME_CUSTOM_COLOR && c->colourRef >= 0)
            c->colourRef = refAfterRemove(c->colourRef, index);
    }
    // The ranges overlap, hence memmove. Removing the last variable moves 0 bytes.
    memmove(&theme->paletteVars[index], &theme->paletteVars[index + 1],
            (size_t)(theme->paletteVarCount - index - 1) * sizeof(PaletteVar));
    theme->paletteVarCount--;
    // Wipes the vacated last place, which would otherwise keep a duplicate of the variable before
    // it.
    memset(&theme->paletteVars[theme->paletteVarCount], 0, sizeof(PaletteVar));
    return 0;
}

// Hands the users of one variable over to another, then removes the first. Returns the surviving
// variable's index, or -1 when the two are equal or either is out of range.
int themePaletteVarMerge(Theme* theme, int from, int into) {
    if (!theme || from == into || !inRange(from, theme->paletteVarCount) || !inRange(into, theme->paletteVarCount))
        return -1;
    // Copied before the table shifts; users take this colour together with the new ref.
    ColorRgba c = theme->paletteVars[into].color;
    for (int i = 0; i < THEME_PALETTE_COUNT; i++)
        if (theme->palette[i].ref == from) paletteEntrySet(theme->palette, i, c, into);
    for (int i = 0; i < theme->layerCount; i++) {
        ColorSlot* slots[6];
        int n = layerUsedSlots(&theme->layers[i], slots);
        for (int k = 0; k < n; k++)
            if (slots[k]->ref == from) {
                slots[k]->ref = into;
                slotColor(slots[k], c);
            }
    }
    for (int i = 0; i < theme->customCount; i++) {
        ThemeCustomValue* cv = &theme->custom[i];
        if (cv->used && cv->kind == THEME_CUSTOM_COLOR && cv->colourRef == from) {
            cv->colourRef = into;
            cv->colour = c;
        }
    }
    // Must follow the loops: removal turns any ref still equal to from into a literal, and it also
    // lowers the refs just set to into when into lies above from.
    themePaletteVarRemove(theme, from);
    // Merging 1 into 3 returns 2, because the removal shifted it; merging 3 into 1 returns 1.
    return from < into ? into - 1 : into;
}

// Joins the parts to "section.key" and compares that with the stored keys. The first entry with
// the key decides: if its kind differs, the result is null and the search goes no further.
static const ThemeCustomValue* customFind(const Theme* theme, const char* section, const char* key, int kind) {
    if (!theme || !section || !key) return nullptr;
    char full[THEME_CUSTOM_KEY_MAX];
    // snprintf cuts an overlong key to the buffer and still terminates it.
    snprintf(full, sizeof full, "%s.%s", section, key);
    for (int i = 0; i < theme->customCount; i++) {
        const ThemeCustomValue* c = &theme->custom[i];
        if (c->used && strcmp(c->key, full) == 0) return c->kind == kind ? c : nullptr;
    }
    return nullptr;
}

// Returns 0 when found and -1 otherwise, leaving out untouched. A null out just tests whether the
// value exists; the three getters below work the same way.
int themeCustomColor(const Theme* theme, const char* section, const char* key, ColorRgba* out) {
    const ThemeCustomValue* c = customFind(theme, section, key, THEME_CUSTOM_COLOR);
    if (!c) return -1;
    if (out) *out = c->colour;
    return 0;
}
// Strict about kind: a value stored as an integer is not found here, whereas themeCustomNumberGet
// converts it.
int themeCustomNumber(const Theme* theme, const char* section, const char* key, float* out) {
    const ThemeCustomValue* c = customFind(theme, section, key, THEME_CUSTOM_NUMBER);
    if (!c) return -1;
    if (out) *out = c->number;
    return 0;
}
int themeCustomInt(const Theme* theme, const char* section, const char* key, int* out) {
    const ThemeCustomValue* c = customFind(theme, section, key, THEME_CUSTOM_INT);
    if (!c) return -1;
    if (out) *out = c->integer;
    return 0;
}
int themeCustomString(const Theme* theme, const char* section, const char* key, char* out, size_t size) {
    const ThemeCustomValue* c = customFind(theme, section, key, THEME_CUSTOM_STRING);
    if (!c) return -1;
    if (out && size > 0) strCopy(out, c->text, size);
    return 0;
}

int themeCustomCount(const Theme* theme) { return theme ? theme->customCount : 0; }
const char* themeCustomKey(const Theme* theme, int index) {
    return theme && inRange(index, theme->customCount) ? theme->custom[index].key : "";
}
int themeCustomKind(const Theme* theme, int index) {
    return theme && inRange(index, theme->customCount) ? theme->custom[index].kind : -1;
}
// Does not look at the kind, so check themeCustomKind first. Writing through the pointer keeps the
// variable link, and the next change of that variable overwrites the colour; themeCustomSetColor
// cuts the link.
ColorRgba* themeCustomColorAt(Theme* theme, int index) {
    return theme && inRange(index, theme->customCount) ? &theme->custom[index].colour : nullptr;
}
// Reads either numeric kind as a float; large integers lose precision beyond 24 bits. Other kinds
// and bad indexes give 0.
float themeCustomNumberGet(const Theme* theme, int index) {
    if (!theme || !inRange(index, theme->customCount)) return 0;
    const ThemeCustomValue* c = &theme->custom[index];
    if (c->kind == THEME_CUSTOM_NUMBER) return c->number;
    if (c->kind == THEME_CUSTOM_INT) return (float)c->integer;
    return 0;
}
void themeCustomSetColor(Theme* theme, int index, ColorRgba color) {
    if (!theme || !inRange(index, theme->customCount)) return;
    ThemeCustomValue* c = &theme->custom[index];
    if (c->kind != THEME_CUSTOM_COLOR) return;
    c->colour = color;
    // Without this the next change of the linked variable would replace the colour just set.
    c->colourRef = COLOR_REF_LITERAL;
}
// Keeps the stored kind: a number takes the value as it is, an integer takes it rounded and
// clamped. Colours and strings are left alone.
void themeCustomSetNumber(Theme* theme, int index, float value) {
    if (!theme || !inRange(index, theme->customCount)) return;
    ThemeCustomValue* c = &theme->custom[index];
    if (c->kind == THEME_CUSTOM_NUMBER) {
        c->number = value;
    } else if (c->kind == THEME_CUSTOM_INT) {
        // Adding half and truncating rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
        // The work is done in double because a float cannot hold 2147483647 exactly.
        double r = value >= 0 ? (double)value + 0.5 : (double)value - 0.5;
        if (!(r > -2147483648.0)) r = -2147483648.0;  // NaN and below range
        // Clamped before the cast, since converting an out-of-range value to an integer is
        // undefined.
        if (r > 2147483647.0) r = 2147483647.0;
        c->integer = (int32_t)r;
    }
}

int themeInstanceCount(const Theme* theme) { return theme ? theme->instanceCount : 0; }
ThemeInstance* themeInstanceAt(Theme* theme, int index) {
    return theme && inRange(index, theme->instanceCount) ? &theme->instances[index] : nullptr;
}
// Appends to a fixed array and returns the new element for the caller to fill in, or null when the
// array is full. The place may hold an old instance, so it is cleared first.
ThemeInstance* themeInstanceAdd(Theme* theme) {
    if (!theme || theme->instanceCount >= THEME_INSTANCES_MAX) return nullptr;
    ThemeInstance* inst = &theme->instances[theme->instanceCount++];
    memset(inst, 0, sizeof *inst);
    inst->value = 0.5f;
    inst->visible = 1;
    return inst;
}
// Later instances move down one place, so pointers and indexes above the removed one now mean its
// successor.
void themeInstanceRemove(Theme* theme, int index) {
    if (!theme || !inRange(index, theme->instanceCount)) return;
    memmove(&theme->instances[index], &theme->instances[index + 1],
            (size_t)(theme->instanceCount - index - 1) * sizeof(ThemeInstance));
    theme->instanceCount--;
}
// Takes the instance out and puts it back so that it ends at index to, keeping the order of the
// others. Of A B C D, moving 0 to 2 gives B C A D and moving 3 to 1 gives A D B C.
void themeInstanceMove(Theme* theme, int from, int to) {
    if (!theme || !inRange(from, theme->instanceCount) || !inRange(to, theme->instanceCount) || from == to) return;
    // Saved first, because the shift overwrites its place.
    ThemeInstance saved = theme->instances[from];
    if (from < to)
        memmove(&theme->instances[from], &theme->instances[from + 1], (size_t)(to - from) * sizeof(ThemeInstance));
    else
        memmove(&theme->instances[to + 1], &theme->instances[to], (size_t)(from - to) * sizeof(ThemeInstance));
    theme->instances[to] = saved;
}

int themeSkinCount(const Theme* theme) { return theme ? theme->skinCount : 0; }
// The pointer holds until the skin array grows or is freed.
ThemeSkin* themeSkinAt(Theme* theme, int index) {
    return theme && theme->skins && inRange(index, theme->skinCount) ? &theme->skins[index] : nullptr;
}
int themeLayerCount(const Theme* theme) { return theme ? theme->layerCount : 0; }
SkinLayer* themeLayerAt(Theme* theme, int index) {
    return theme && theme->layers && inRange(index, theme->layerCount) ? &theme->layers[index] : nullptr;
}
// index counts from the start of the shared layer pool, not from the skin's first layer; skin is
// only tested for null.
SkinLayer* themeSkinLayer(Theme* theme, const ThemeSkin* skin, int index) {
    if (!skin) return nullptr;
    return themeLayerAt(theme, index);
}

// Reads a theme file into a temporary theme and copies out the parts asked for; null outputs are
// skipped. Returns 1 on success. On 0 no output has been written.
int themePeekFile(const char* path, PaletteEntry* palette, ThemeGlobals* globals, char* fontDefault,
                  size_t fontDefaultSize, char* fontIcons, size_t fontIconsSize, char (*faces)[512],
                  float* fontSize) {
    if (!path) return 0;
    Theme* t = (Theme*)themeRealloc(nullptr, sizeof(Theme));
    if (!t) return 0;
    // themeFree below frees the block pointers even when reading fails early, so they have to
    // start as null.
    memset(t, 0, sizeof *t);
    int ok = themeValidateRegions(t, path) == 0;
    if (ok) {
        // Copies the full palette, so the caller's array needs THEME_PALETTE_COUNT entries.
        if (palette) memcpy(palette, t->palette, sizeof t->palette);
        if (globals) *globals = t->globals;
        if (fontDefault && fontDefaultSize) strCopy(fontDefault, t->fontDefault, fontDefaultSize);
        if (fontIcons && fontIconsSize) strCopy(fontIcons, t->fontIcons, fontIconsSize);
        // faces needs four rows, filled in the order bold, italic, bold italic, mono.
        if (faces) {
            strCopy(faces[0], t->fontBold, 512);
            strCopy(faces[1], t->fontItalic, 512);
            strCopy(faces[2], t->fontBoldItalic, 512);
            strCopy(faces[3], t->fontMono, 512);
        }
        if (fontSize) *fontSize = t->fontSize;
    }
    // Runs on success and failure alike, to release any skins and layers that reading has
    // allocated.
    themeFree(t);
    free(t);
    return ok;
}
