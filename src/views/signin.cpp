// The sign-in panel of a launcher nobody is signed in to. The sign-in and
// registration forms are not drawn yet: the panel says so in the page.
#include "views/app.h"
#include "views/kit.h"

void signInPanel(UiContext* ctx, LauncherApp* launcher, float width, float height) {
    (void)launcher;
    float rect[4] = {0, 0, width, height};
    columnMessageDraw(ctx, "Kirjautuminen ei ole vielä käytössä.", nullptr, rect);
}
