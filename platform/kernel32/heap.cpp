// The process heap and the global/local allocators, all on malloc. Handles
// of moveable blocks are their addresses: nothing here ever moves.
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace {

// Each allocator here ends in Allocate and each free in plain free(), so heap, global and local
// blocks share one C heap. The variable's value is not read; only its address serves, as a
// non-null handle.
int g_processHeap;

LPVOID Allocate(SIZE_T bytes, bool zero) {
    // A request for 0 bytes becomes 1, since malloc(0) may return null and callers would take that
    // for failure.
    void* p = zero ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

}  // namespace

extern "C" {

HANDLE WINAPI GetProcessHeap(void) { return &g_processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!hHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Allocate(dwBytes, dwFlags & HEAP_ZERO_MEMORY);
}

// A null lpMem succeeds, because free(nullptr) does nothing.
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
    if (!hHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(lpMem);
    return TRUE;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    return Allocate(dwBytes, uFlags & GMEM_ZEROINIT);
}

// Null is the success result here.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    free(hMem);
    return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return hMem; }

BOOL WINAPI GlobalUnlock(HGLOBAL) { return TRUE; }

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    return Allocate(uBytes, uFlags & LMEM_ZEROINIT);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    free(hMem);
    return nullptr;
}

}  // extern "C"
