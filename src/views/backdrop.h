#pragma once
// The backdrop mark in the main window's lower right corner: rasterised from
// "res/vnt_vector.svg" on a loader thread once per pixel size, drawn faintly
// as a texture.
struct UiContext;
struct BackdropMark;

// Every frame but the first, with the view's logical size.
void backdropMarkDraw(UiContext* ctx, BackdropMark* mark, float viewWidth, float viewHeight);
// The loader thread's body (its argument is the mark): rasterises the file
// at the requested size and hands the pixels over under the mark's mutex.
void* backdropMarkLoad(void* mark);
// Joins a running loader, frees undelivered pixels, destroys the texture and
// the mutex that launcherAppInit made. Main thread.
void backdropMarkFree(BackdropMark* mark);
