// The handle table and CloseHandle.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <winbase.h>

#include "winport/errors.h"
#include "winport/handles.h"

namespace winport {

namespace {

// Handles are multiples of 4, as Windows gives them: never 0 and never -1.
constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = kHandleStep;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors that close files
    return *table;
}

bool AnyObject(const KernelObject& object) {
    return object.ClosesWithCloseHandle();
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t value;
    do {
        value = t.next;
        t.next += kHandleStep;
        if (t.next == 0) t.next = kHandleStep;  // after a wrap, skip values still in use
    } while (t.objects.count(value));
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleObject(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle, bool (*accept)(const KernelObject&)) {
    std::shared_ptr<KernelObject>
        doomed;  // released after the lock, so a destructor may use the table
    HandleTable& t = Table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end() || !accept(*it->second)) return false;
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return true;
}

}  // namespace winport

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (!winport::RemoveHandle(hObject, winport::AnyObject))
        return winport::FailWith(ERROR_INVALID_HANDLE);
    return TRUE;
}
