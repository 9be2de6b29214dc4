/* The demo catalogue's Windows game: a small 32-bit window program. A
   square bounces over a background of one colour; every key but Escape
   gives the background the next of three colours, Escape ends the game.
   Built by demo_games.py with the cross compiler:
   i686-w64-mingw32-gcc -O2 -mwindows -o PELI.EXE demo_win_game.c */
#include <windows.h>

#define WIDTH 640
#define HEIGHT 480
#define SQUARE 48
#define TICK_MS 40

static const COLORREF kBackgrounds[3] = {RGB(24, 48, 136), RGB(150, 36, 36), RGB(36, 128, 60)};
static int s_scene;
static int s_x = 40, s_y = 60, s_dx = 6, s_dy = 4;

/* The whole frame is composed in a memory bitmap and copied to the window with one BitBlt, so the
   cleared background never shows without the square and the texts. */
static void paint(HWND window, HDC target) {
    RECT r = {0, 0, WIDTH, HEIGHT};
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, WIDTH, HEIGHT);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH back = CreateSolidBrush(kBackgrounds[s_scene]);
    FillRect(dc, &r, back);
    DeleteObject(back);
    RECT square = {s_x, s_y, s_x + SQUARE, s_y + SQUARE};
    HBRUSH white = CreateSolidBrush(RGB(240, 240, 232));
    FillRect(dc, &square, white);
    DeleteObject(white);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(240, 240, 232));
    char title[128];
    int n = GetWindowTextA(window, title, sizeof title);
    TextOutA(dc, 16, 12, title, n);
    static const char kHelp[] = "Paina nappainta: tausta vaihtuu. Esc lopettaa.";
    /* TextOutA takes a character count, so the array size less one leaves out the terminating
       zero. */
    TextOutA(dc, 16, HEIGHT - 28, kHelp, (int)sizeof kHelp - 1);
    BitBlt(target, 0, 0, WIDTH, HEIGHT, dc, 0, 0, SRCCOPY);
    /* GDI cannot delete a bitmap while a device context holds it, so the old one is selected back
       first; otherwise each paint would leak a bitmap. */
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

static void step(void) {
    s_x += s_dx;
    s_y += s_dy;
    if (s_x < 0 || s_x + SQUARE > WIDTH) {
        s_dx = -s_dx;
        /* After the sign change, two steps undo the one that crossed the edge and take one the
           other way. From x 592 the move gives 598, past the limit since 598 + 48 is 646; s_dx
           becomes -6 and x ends at 586. */
        s_x += 2 * s_dx;
    }
    if (s_y < 0 || s_y + SQUARE > HEIGHT) {
        s_dy = -s_dy;
        s_y += 2 * s_dy;
    }
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_KEYDOWN:
        if (w == VK_ESCAPE) {
            DestroyWindow(window);
        } else {
            /* The modulo keeps the index inside kBackgrounds: 0, 1, 2, then 0 again. */
            s_scene = (s_scene + 1) % 3;
            InvalidateRect(window, NULL, FALSE);
        }
        return 0;
    case WM_TIMER:
        step();
        InvalidateRect(window, NULL, FALSE);
        return 0;
    /* Claiming the erase as done stops Windows from clearing the window first, which would
       flicker; paint covers the full area anyway. */
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        paint(window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_DESTROY:
        KillTimer(window, 1);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
    (void)previous;
    (void)command;
    (void)show;
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.lpszClassName = "vntdemo";
    if (!RegisterClassA(&wc)) return 1;
    HWND window = CreateWindowExA(0, "vntdemo", "VNT Ruvva - esittelypeli", WS_POPUP | WS_VISIBLE, 0, 0, WIDTH,
                                  HEIGHT, NULL, NULL, instance, NULL);
    if (!window) return 2;
    SetTimer(window, 1, TICK_MS, NULL);
    MSG msg;
    /* GetMessageA returns 0 for WM_QUIT and -1 on an error, so the comparison with zero ends the
       loop in both cases. */
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
