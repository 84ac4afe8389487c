#pragma once

namespace Halvex::Host {

// Owns one handle of the Windows API (a file, an event, a thread) and
// closes it when it goes: what FileDescriptor is for a POSIX descriptor.
// Move-only; not thread-safe. Defined on Windows only.
class SystemHandle {
public:
    SystemHandle() = default;
    // Takes owned over; a null or invalid handle gives an object that owns
    // nothing.
    explicit SystemHandle(void* owned);
    ~SystemHandle() { Close(); }
    SystemHandle(SystemHandle&& other) noexcept : handle(other.Release()) {}
    SystemHandle& operator=(SystemHandle&& other) noexcept;
    SystemHandle(const SystemHandle&) = delete;
    SystemHandle& operator=(const SystemHandle&) = delete;

    void* Get() const { return handle; }
    bool IsOpen() const { return handle != nullptr; }
    // Gives the handle up without closing it.
    void* Release();
    // Closes the handle now (a failure to close is ignored: there is
    // nothing left to do with it).
    void Close();

private:
    void* handle = nullptr;
};

}  // namespace Halvex::Host
