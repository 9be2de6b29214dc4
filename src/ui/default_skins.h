#pragma once
// The built-in skins: theme file text (skin tables only) that gives every
// standard control a look when a theme file defines none. Colours are "@"
// references, so the skins follow the loaded palette.

extern const char kDefaultSkinsText[];
constexpr int DEFAULT_SKIN_COUNT = 26;
