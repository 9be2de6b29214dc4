// The built-in skins text, read by the theme reader's second pass.
#include "ui/default_skins.h"

// The text is in TOML form, where order carries meaning: each [[skin.name]] adds a layer to that
// skin, and [[skin.knob.children]] attaches to the skin.knob entry last opened above it, so moving
// a block can change its parent. The knob's value arcs and its pointer both cover 270 degrees and
// have to be changed together. The text defines 26 distinct skin names, the number in
// DEFAULT_SKIN_COUNT, so adding or removing a name means updating that constant. As a raw string
// it takes quotes unescaped and ends at the closing SKINS delimiter.
const char kDefaultSkinsText[] = R"SKINS(# Built-in skins: one table per layer, colours follow the palette.
# knob: body, value arc and a turning pointer, label under it
[[skin.knob]]
type = "group"
x = 0.5
y = 0.5

[[skin.knob.children]]
type = "circle"
size = 0.68
paint = "solid"
color = "@knob.body_bg"
stroke = "@knob.border"
stroke_width = 1
effect = "shadow"
effect_color = "#00000040"
effect_blur = 4
effect_offset_y = 3

[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135
sweep = 270
paint = "solid"
color = "@knob.arc_track"

[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135
sweep = 270
paint = "solid"
color = "@knob.arc_fill"
binding.sweep = "value"

[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135
sweep = 270
states = ["active"]
paint = "solid"
color = "@knob.arc_fill*1.3"
binding.sweep = "value"

[[skin.knob.children]]
type = "group"
x = 0.5
y = 0.5
rotation_base = 225
binding.rotation = "value_angle"
binding.rotation_scale = 270

[[skin.knob.children.children]]
type = "capsule"
y = -0.1785
w = 0.0556
h = 0.221
paint = "solid"
color = "@knob.handle"

[[skin.knob.children.children]]
type = "capsule"
y = -0.1785
w = 0.0556
h = 0.221
states = ["disabled"]
paint = "solid"
color = "@knob.disabled_handle"

[[skin.knob.children]]
type = "circle"
size = 0.68
states = ["disabled"]
paint = "solid"
color = "@knob.disabled_body"
stroke = "@knob.border"
stroke_width = 1

[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135
sweep = 270
states = ["disabled"]
paint = "solid"
color = "@knob.disabled_arc"
binding.sweep = "value"

[[skin.knob.children]]
type = "text"
y = 1.031
paint = "solid"
color = "@label.text"

[[skin.knob.children]]
type = "text"
y = 1.031
states = ["disabled"]
paint = "solid"
color = "@button.disabled_text"

# button
[[skin.button]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
paint = "solid"
color = "@button.bg"

[[skin.button]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["hover"]
paint = "solid"
color = "@button.hover_bg"

[[skin.button]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["active"]
paint = "solid"
color = "@button.active_bg"

[[skin.button]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["disabled"]
paint = "solid"
color = "@button.disabled_bg"

[[skin.button]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
stroke = "@button.border"
stroke_ref = "border_width"

# progress
[[skin.progress]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@progress.track_bg"

[[skin.progress]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@progress.fill_bg"
binding.fill_width = "value"

# checkbox
[[skin.checkbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@checkbox.bg"

[[skin.checkbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
states = ["hover"]
paint = "solid"
color = "@checkbox.hover_bg"

[[skin.checkbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
states = ["active"]
paint = "solid"
color = "@checkbox.active_bg"

[[skin.checkbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
states = ["normal", "selected", "disabled"]
stroke = "@checkbox.border"
stroke_ref = "border_width"

[[skin.checkbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
states = ["hover", "active"]
stroke = "@checkbox.hover_border"
stroke_ref = "border_width"

[[skin.checkbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
states = ["focused"]
stroke = "@textbox.cursor"
stroke_ref = "border_width"

[[skin.checkbox]]
type = "glyph"
size = 0.9
codepoint = 57730
states = ["selected"]
paint = "solid"
color = "@checkbox.check"

# radiobox
[[skin.radiobox]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
paint = "solid"
color = "@checkbox.bg"

[[skin.radiobox]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["hover"]
paint = "solid"
color = "@checkbox.hover_bg"

[[skin.radiobox]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["active"]
paint = "solid"
color = "@checkbox.active_bg"

[[skin.radiobox]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["normal", "selected", "disabled"]
stroke = "@checkbox.border"
stroke_ref = "border_width"

[[skin.radiobox]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["hover", "active"]
stroke = "@checkbox.hover_border"
stroke_ref = "border_width"

[[skin.radiobox]]
type = "rounded_rect"
w = 0.5
h = 0.5
thickness = 0.25
states = ["selected"]
paint = "solid"
color = "@checkbox.check"

# slider
[[skin.slider_track]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@slider.track_bg"

[[skin.slider_track]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
radius_scale = 0.5
states = ["selected"]
paint = "solid"
color = "@slider.thumb_bg"
binding.fill_width = "value"

[[skin.slider_thumb]]
type = "triangle"
w = 1
h = 1
states = ["normal"]
paint = "solid"
color = "@slider.thumb_bg"

[[skin.slider_thumb]]
type = "triangle"
w = 1
h = 1
states = ["hover"]
paint = "solid"
color = "@slider.thumb_bg*1.1"

[[skin.slider_thumb]]
type = "triangle"
w = 1
h = 1
states = ["active"]
paint = "solid"
color = "@slider.thumb_bg*1.3"

# panels
[[skin.panel]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@panel.bg"

[[skin.panel]]
type = "rounded_rect"
w = 1
h = 1
stroke = "@button.border"
stroke_width = 1

[[skin.panel_header]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@panel.header_bg"

[[skin.panel_header]]
type = "rounded_rect"
y = 0
w = 1
h = 0
y_px = 0.5
h_px = 1
paint = "solid"
color = "@button.border"

[[skin.panel_header]]
type = "rounded_rect"
x = 0
w = 0
h = 1
x_px = 0.5
w_px = 1
paint = "solid"
color = "@button.border"

[[skin.panel_header]]
type = "rounded_rect"
x = 1
w = 0
h = 1
x_px = -0.5
w_px = 1
paint = "solid"
color = "@button.border"

# tab
[[skin.tab]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
paint = "solid"
color = "@tab.bg"

[[skin.tab]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["hover"]
paint = "solid"
color = "@tab.hover_bg"

[[skin.tab]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["selected"]
paint = "solid"
color = "@tab.active_bg"

[[skin.tab]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
stroke = "@button.border"
stroke_ref = "border_width"

# textbox
[[skin.textbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
paint = "solid"
color = "@textbox.bg"

[[skin.textbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["normal"]
stroke = "@textbox.border"
stroke_ref = "border_width"

[[skin.textbox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["focused"]
stroke = "@textbox.cursor"
stroke_ref = "border_width"

# combobox
[[skin.combobox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
paint = "solid"
color = "@combo.bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["hover"]
paint = "solid"
color = "@combo.hover_bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["active"]
paint = "solid"
color = "@combo.active_bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["disabled"]
paint = "solid"
color = "@combo.disabled_bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["normal", "hover", "active", "disabled"]
stroke = "@combo.border"
stroke_ref = "border_width"

[[skin.combobox]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
states = ["focused"]
stroke = "@textbox.cursor"
stroke_ref = "border_width"

# scroll bars
[[skin.scrollbar_track]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@scrollbar.track_bg"

[[skin.scrollbar_thumb]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
paint = "solid"
color = "@scrollbar.thumb_bg"

[[skin.scrollbar_thumb]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["hover"]
paint = "solid"
color = "@scrollbar.hover_thumb"

[[skin.scrollbar_thumb]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["active"]
paint = "solid"
color = "@scrollbar.active_thumb"

# bars
[[skin.toolbar]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@toolbar.bg"

[[skin.toolbar]]
type = "rounded_rect"
y = 1
w = 1
h = 0
y_px = -0.5
h_px = 1
paint = "solid"
color = "@toolbar.border"

[[skin.toolbar_item]]
type = "rounded_rect"
w = 1
h = 1
states = ["hover"]
paint = "solid"
color = "@toolbar.item_hover_bg"

[[skin.toolbar_item]]
type = "rounded_rect"
w = 1
h = 1
states = ["selected"]
paint = "solid"
color = "@toolbar.item_selected_bg"

[[skin.toolbar_item]]
type = "rounded_rect"
w = 1
h = 1
states = ["active"]
paint = "solid"
color = "@toolbar.item_active_bg"

[[skin.app_bar]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@app_bar.bg"

[[skin.app_bar]]
type = "rounded_rect"
y = 1
w = 1
h = 0
y_px = -0.5
h_px = 1
paint = "solid"
color = "@app_bar.border"

[[skin.page_bar]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@page_bar.bg"

[[skin.page_bar_item]]
type = "rounded_rect"
w = 1
h = 1
thickness = 0.5
states = ["selected"]
paint = "solid"
color = "@page_bar.indicator"

# dialogs
[[skin.dialog_dim]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@dialog.dim_bg"

[[skin.dialog]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
paint = "solid"
color = "@dialog.bg"

[[skin.dialog]]
type = "rounded_rect"
w = 1
h = 1
radius_ref = "rounding"
stroke = "@button.border"
stroke_ref = "border_width"

# lists
[[skin.listbox]]
type = "rounded_rect"
w = 1
h = 1
paint = "solid"
color = "@listbox.bg"

[[skin.listbox_frame]]
type = "rounded_rect"
w = 1
h = 1
stroke = "@listbox.border"
stroke_width = 1

[[skin.listbox_row]]
type = "rounded_rect"
w = 1
h = 1
states = ["hover"]
paint = "solid"
color = "@listbox.row_hover"

[[skin.listbox_row]]
type = "rounded_rect"
w = 1
h = 1
states = ["selected"]
paint = "solid"
color = "@listbox.row_selected"

# progress ring and floating action button
[[skin.progress_ring]]
type = "arc"
inner = 0.76
outer = 1
sweep = 360
paint = "solid"
color = "@progress.track_bg"

[[skin.progress_ring]]
type = "arc"
inner = 0.76
outer = 1
start_angle = -90
sweep = 360
paint = "solid"
color = "@progress.fill_bg"
binding.sweep = "value"

[[skin.fab]]
type = "circle"
size = 1
paint = "solid"
color = "@fab.bg"
effect = "glow"
effect_color = "@fab.glow"
effect_blur = 10
)SKINS";
