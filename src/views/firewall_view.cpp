// The firewall notice of the people column: a tinted box with the reason
// and the button that starts the opening through the administrator prompt.
#include "views/firewall_view.h"

#include <cstring>

#include "controls/behavior.h"
#include "firewall/firewall.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/kit.h"
#include "base/text.h"

namespace {

// Measures the wrapped notice text first, since the box height, the button's place and the
// returned height all follow from it, then draws box, text and button over each other in that
// order. The firewall state is asked again on each call, so the notice goes once it reads
// FIREWALL_OPEN.
constexpr int32_t TEXT_NOTICE = 385;  // "Chat ja verkopelit vaativat palomuurin avaamisen kerran."
constexpr int32_t TEXT_BUTTON = 386;  // "Avaa palomuuri"
constexpr float BUTTON_HEIGHT = 32.0f;
constexpr float INSET = 10.0f;
constexpr float RADIUS = 8.0f;

}  // namespace

float firewallNoticeDraw(UiContext* ctx, float x, float y, float w) {
    // Written as a negated comparison so that a NaN width ends here too; at 20 or less no room is
    // left for text.
    if (firewallState() == FIREWALL_OPEN || !(w > 2 * INSET)) return 0;
    float sy = ctx->globals ? ctx->globals->spacing[1] : 6.0f;
    UiFont* font = contextFont(ctx);
    const char* text = uiText(TEXT_NOTICE);
    float th = 0;
    textWrapMeasure(font, text, nullptr, &th, w - 2 * INSET);
    // One gap sy above the text, two between text and button, one below. With sy 6 and text 40
    // high the box is 24 + 40 + 32 = 96 and the button starts at 18 + 40 = 58.
    float height = 4 * sy + th + BUTTON_HEIGHT;
    float fill[4];
    // A copy, because the outline below still needs the theme colour with its own alpha.
    memcpy(fill, g_themeColors.highlight, sizeof fill);
    fill[3] = 0.18f;
    rendererFillRoundRect(ctx->renderer, fill, x, y, w, height, RADIUS);
    rendererStrokeRoundRect(ctx->renderer, g_themeColors.highlight, x, y, w, height, RADIUS, 1);
    textDrawWrapped(ctx->renderer, font, text, 0, 0, g_themeColors.text, x + INSET, y + sy, w - 2 * INSET, th);

    float bx = x + INSET, by = y + 3 * sy + th, bw = w - 2 * INSET;
    ControlInteraction in = {};
    bool clicked = controlInteract(ctx, contextHashId(ctx, "firewallopen"), ControlRect{bx, by, bw, BUTTON_HEIGHT}, 1,
                                   0, &in);
    const float rect[4] = {bx, by, bw, BUTTON_HEIGHT};
    kitButtonSkin(ctx, "rv_button", rect, in.state & (SKIN_STATE_HOVER | SKIN_STATE_ACTIVE));
    uiTextDraw(ctx, font, uiText(TEXT_BUTTON), in.hot ? g_themeColors.text : g_themeColors.textDim, bx + INSET, by,
               BUTTON_HEIGHT);
    if (clicked) {
        firewallOpen();
        contextRequestRedraw(ctx);
    }
    return height;
}
