/*
 * Keeps one Windows handle owned by one object, with null as the only mark for owning nothing.
 */
#include "SystemHandle.h"

#include <windows.h>

namespace Halvex::Host {

// INVALID_HANDLE_VALUE becomes null, so IsOpen and Close need just one test.
SystemHandle::SystemHandle(void* owned) : handle(owned == INVALID_HANDLE_VALUE ? nullptr : owned) {}

SystemHandle& SystemHandle::operator=(SystemHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        handle = other.Release();
    }
    return *this;
}

void* SystemHandle::Release()
{
    void* released = handle;
    handle = nullptr;
    return released;
}

void SystemHandle::Close()
{
    if (handle != nullptr) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

}  // namespace Halvex::Host
