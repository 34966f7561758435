// Message windows: a window is a 32-bit handle owned by the thread that
// created it, with a window procedure. Messages posted to it queue on that
// thread; sent messages run its procedure synchronously, on the owner thread,
// which serves them from any message pump it runs. Timers post WM_TIMER.
// The pump functions are exported with C linkage so that every client of the
// control can run the loop that delivers the control's timer work and events.
#pragma once

#include <cstdint>

#include "vx/com.h"
#include "vx/oleauto.h"

using HWND = uint32_t;  // 32-bit handles, as everywhere on the wire
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM SC_CLOSE = 0xF060;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Creates a window owned by the calling thread; userData is returned by GetWindowUserData.
VXOLE_API HWND CreateMessageWindow(WNDPROC proc, void* userData);
VXOLE_API BOOL DestroyWindow(HWND hwnd);
VXOLE_API BOOL IsWindow(HWND hwnd);
VXOLE_API void* GetWindowUserData(HWND hwnd);

VXOLE_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
VXOLE_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
VXOLE_API void PostQuitMessage(int exitCode);

// GetMessage waits; it returns 0 for WM_QUIT, -1 for a bad argument, else 1.
VXOLE_API int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
VXOLE_API BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
VXOLE_API LRESULT DispatchMessage(const MSG* msg);
// Waits until a message is ready for this thread (TRUE) or the time is up (FALSE).
VXOLE_API BOOL WaitMessageTimeout(DWORD milliseconds);
// Dispatches every message that arrives within the given time; the number dispatched.
VXOLE_API UINT PumpMessages(DWORD milliseconds);

VXOLE_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
VXOLE_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

VXOLE_API DWORD GetTickCount();
