// Message windows: a window is a 32-bit handle owned by the thread that
// created it, with a window procedure. Messages posted to it queue on that
// thread; sent messages run its procedure synchronously, on the owner thread,
// which serves them from any message pump it runs. Timers post WM_TIMER.
// The pump functions are exported with C linkage so that every client of the
// control can run the loop that delivers the control's timer work and events.
//
// Windows of another process of the same user are reached once that process
// has opened its message port (OpenMessagePort): a window handle names the
// process that owns it, sends to it are synchronous exchanges over a
// Unix-domain socket in a private per-user folder (WM_COPYDATA carries its
// data along), and a peer that dies fails the send at once.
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

struct COPYDATASTRUCT {
    uintptr_t dwData;
    DWORD cbData;
    void* lpData;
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

constexpr int GWL_HINSTANCE = -6;
// Registered messages take numbers from here up.
constexpr UINT kFirstRegisteredMessage = 0xC000;

constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM SC_CLOSE = 0xF060;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Creates a window owned by the calling thread; userData is returned by GetWindowUserData.
VXPLATFORM_API HWND CreateMessageWindow(WNDPROC proc, void* userData);
VXPLATFORM_API BOOL DestroyWindow(HWND hwnd);
VXPLATFORM_API BOOL IsWindow(HWND hwnd);
VXPLATFORM_API void* GetWindowUserData(HWND hwnd);

VXPLATFORM_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
VXPLATFORM_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
VXPLATFORM_API void PostQuitMessage(int exitCode);
// SendMessage that gives up on a window of another process that has not
// answered within timeoutMs: nonzero with the answer in *result, 0 when the
// window is gone or the time ran out. Windows of this process are sent to
// as SendMessage does. (The flags are accepted and not used.)
constexpr UINT SMTO_NORMAL = 0;
VXPLATFORM_API LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT flags, UINT timeoutMs, UINT_PTR* result);

// GetMessage waits; it returns 0 for WM_QUIT, -1 for a bad argument, else 1.
VXPLATFORM_API int GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
VXPLATFORM_API BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
VXPLATFORM_API LRESULT DispatchMessage(const MSG* msg);
// Waits until a message is ready for this thread (TRUE) or the time is up (FALSE).
VXPLATFORM_API BOOL WaitMessageTimeout(DWORD milliseconds);
// Dispatches every message that arrives within the given time; the number dispatched.
VXPLATFORM_API UINT PumpMessages(DWORD milliseconds);

VXPLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
VXPLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

VXPLATFORM_API DWORD GetTickCount();

// Window values; only GWL_HINSTANCE is kept, and only for this process's windows.
VXPLATFORM_API LONG GetWindowLong(HWND hwnd, int index);
// The previous value; 0 (and nothing changed) for a window of another process.
VXPLATFORM_API LONG SetWindowLong(HWND hwnd, int index, LONG value);

// The process and thread that own a window (of this or another process); the
// thread id, 0 when there is no such window.
VXPLATFORM_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// Calls proc for each window of the thread, in the order they were made,
// until it answers FALSE; the thread may belong to another process whose port
// is open. FALSE when the thread has no windows.
VXPLATFORM_API BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam);
// A message number from 0xC000 up, the same for every process of the user for
// the same name (letter case aside); 0 on failure.
VXPLATFORM_API UINT RegisterWindowMessage(const char* name);

// Not Windows calls. Makes this process's windows reachable from the user's
// other processes (a listening socket served by a thread of the port); TRUE
// when the port is open.
VXPLATFORM_API BOOL OpenMessagePort();
// The folder of the user's ports and registered names for this process; null
// when there is none. A process that starts another with which it exchanges
// messages passes it on as VX_RUNTIME_DIR in the new process's environment
// (the usual folder may be unusable, another user having made it first).
VXPLATFORM_API const char* GetMessagePortFolder();
constexpr char kMessagePortFolderVariable[] = "VX_RUNTIME_DIR";
// While the calling thread handles a message sent from another process: that
// process's id, from the connection's peer credentials. 0 otherwise.
VXPLATFORM_API DWORD GetSendingProcessId();
