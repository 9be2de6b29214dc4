#pragma once
// The notice at the top of the people column while the desktop firewall
// still closes the game and chat ports, with the button that opens them.
struct UiContext;

// Draws the notice at (x, y), w wide; returns its height (0 while the ports
// are open and nothing is drawn).
float firewallNoticeDraw(UiContext* ctx, float x, float y, float w);
