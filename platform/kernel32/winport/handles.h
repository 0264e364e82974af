// The process's table of kernel objects behind HANDLE values: open files,
// listings, and later devices. Each kind derives from KernelObject.
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>

#include <windef.h>

namespace winport {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Listings are closed by FindClose only, as on Windows.
    virtual bool ClosesWithCloseHandle() const { return true; }
};

// Adds an object and gives its new handle: never NULL or INVALID_HANDLE_VALUE,
// and never the value of an earlier handle, so a stale handle stays invalid.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null. The caller's reference keeps the object
// alive while it works, even if another thread closes the handle meanwhile.
std::shared_ptr<KernelObject> HandleObject(HANDLE handle);

// The object behind a handle as a T, or null. Every DeviceIoControl asks this
// once: the lookup's reference is the one handed on, and a kind that nothing
// derives from is told by its exact type.
template <class T>
std::shared_ptr<T> HandleObjectAs(HANDLE handle) {
    std::shared_ptr<KernelObject> object = HandleObject(handle);
    T* typed;
    if constexpr (std::is_final_v<T>)
        typed = object && typeid(*object) == typeid(T) ? static_cast<T*>(object.get()) : nullptr;
    else
        typed = dynamic_cast<T*>(object.get());
    return typed ? std::shared_ptr<T>(std::move(object), typed) : nullptr;
}

// Takes the handle out of the table when accept(object) says so; false when
// the handle is unknown or refused. The object dies with its last reference.
bool RemoveHandle(HANDLE handle, bool (*accept)(const KernelObject&));

}  // namespace winport
