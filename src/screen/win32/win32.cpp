// The window on Win32 GDI: a fixed-size captioned window whose client area shows a top-down
// 32-bit DIB. Every call comes from the facility's thread, which creates the window and so is
// the only thread that receives its messages.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "backend.h"
#include "win32/keymap.h"

namespace {

const char window_class[] = "jpgtest_screen";
constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

HWND window = nullptr;
HINSTANCE instance = nullptr;
uint32_t* frame = nullptr;  // the pixels the window shows, frame_width x frame_height
int frame_width = 0;
int frame_height = 0;
BITMAPINFO frame_info;

std::string last_error(const char* what) {
  char text[512];
  DWORD code = GetLastError();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) n--;
  return std::string(what) + " failed: " + (n > 0 ? std::string(text, n) : "error " + std::to_string(code));
}

void paint(HDC dc) {
  SetDIBitsToDevice(dc, 0, 0, DWORD(frame_width), DWORD(frame_height), 0, 0, 0, UINT(frame_height), frame,
                    &frame_info, DIB_RGB_COLORS);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (frame) paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the DIB covers the whole client area
    case WM_CHAR:
    case WM_SYSCHAR:
      // Characters come from TranslateMessage: CR, BS, Tab, Esc and Ctrl+letter included.
      screen_queue_key(int(wparam & 0xFF));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      int code = win32_key_code(unsigned(wparam));
      if (code >= 0) {
        screen_queue_key(code);
        return 0;  // F10 and Alt+key open no menu
      }
      break;
    }
    case WM_CLOSE:
      screen_queue_key(key_close_button);  // the window stays until the program ends
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace

std::string backend_open(int width, int height, const std::string& title) {
  // Without this a scaled display stretches the window and its client area is no longer
  // width x height pixels.
  SetProcessDPIAware();
  instance = GetModuleHandleA(nullptr);

  WNDCLASSEXA wc;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = window_class;
  if (!RegisterClassExA(&wc)) return last_error("RegisterClassEx");

  frame_width = width;
  frame_height = height;
  frame = static_cast<uint32_t*>(calloc(size_t(width) * size_t(height), 4));
  if (!frame) return "cannot allocate the window's pixels";
  memset(&frame_info, 0, sizeof frame_info);
  frame_info.bmiHeader.biSize = sizeof frame_info.bmiHeader;
  frame_info.bmiHeader.biWidth = width;
  frame_info.bmiHeader.biHeight = -height;  // top-down: the first row is the top one
  frame_info.bmiHeader.biPlanes = 1;
  frame_info.bmiHeader.biBitCount = 32;
  frame_info.bmiHeader.biCompression = BI_RGB;

  RECT rect = {0, 0, width, height};
  AdjustWindowRectEx(&rect, window_style, FALSE, 0);
  window = CreateWindowExA(0, window_class, title.c_str(), window_style, CW_USEDEFAULT, CW_USEDEFAULT,
                           rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
  if (!window) {
    std::string error = last_error("CreateWindowEx");
    free(frame);
    frame = nullptr;
    UnregisterClassA(window_class, instance);
    return error;
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetForegroundWindow(window);
  return std::string();
}

bool backend_poll() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return false;  // WM_PAINT repaints from the frame by itself
}

uint32_t* backend_frame(int* stride) {
  *stride = frame_width;
  return frame;
}

void backend_present() {
  HDC dc = GetDC(window);
  if (!dc) return;
  paint(dc);
  ReleaseDC(window, dc);
}

void backend_close() {
  if (!window) return;
  DestroyWindow(window);
  window = nullptr;
  UnregisterClassA(window_class, instance);
  free(frame);
  frame = nullptr;
}
