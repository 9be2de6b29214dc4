/* A tiny Windows program for the Windows start tests: a 640 x 480 window in
   one known colour that appends every key it receives to "keys.txt" in its
   working folder and ends on Escape. */
#include <stdio.h>
#include <windows.h>

static void note(const char* text, unsigned value) {
    FILE* f = fopen("keys.txt", "a");
    if (!f) return;
    fprintf(f, "%s %u\n", text, value);
    fclose(f);
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_KEYDOWN:
        note("key", (unsigned)w);
        if (w == VK_ESCAPE) DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        HBRUSH brush = CreateSolidBrush(RGB(0, 160, 80));
        RECT r;
        GetClientRect(window, &r);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(window, message, w, l);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
    (void)previous;
    (void)command;
    (void)show;
    WNDCLASS wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = "vntwindow";
    RegisterClass(&wc);
    HWND window = CreateWindowEx(0, "vntwindow", "vnt", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, NULL, NULL,
                                 instance, NULL);
    if (!window) return 2;
    note("ready", 0);
    MSG msg;
    while (GetMessage(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 0;
}
