#pragma once

namespace Halvex {

// Owns one handle that the system gave this process (a POSIX file
// descriptor, a Windows handle: see FileDescriptor.h and WindowsHandle.h)
// and closes it when it goes. Move-only; not thread-safe.
//
// Kind gives Native (the handle's type), None() (the value held while
// nothing is owned), Names(h) (whether h names a handle at all) and
// Close(h) (true when the system closed it without reporting a failure).
template <typename Kind>
class OwnedHandle {
public:
    using Native = typename Kind::Native;

    OwnedHandle() = default;
    // Takes owned over; a value that names nothing (a failed open's result)
    // gives an object that owns nothing.
    explicit OwnedHandle(Native owned) noexcept : handle(Kind::Names(owned) ? owned : Kind::None()) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle(other.Release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle = other.Release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    Native Get() const noexcept { return handle; }
    bool IsOpen() const noexcept { return handle != Kind::None(); }
    // Gives the handle up without closing it: the caller owns it now.
    Native Release() noexcept
    {
        const Native released = handle;
        handle = Kind::None();
        return released;
    }
    // Closes the handle now. False when the system reported a failure, which
    // for a file written to can mean its data did not reach the disk; the
    // handle is gone either way (it is not closed again). True when nothing
    // was owned.
    bool Close() noexcept
    {
        if (!IsOpen()) {
            return true;
        }
        const bool closed = Kind::Close(handle);
        handle = Kind::None();
        return closed;
    }

private:
    Native handle = Kind::None();
};

}  // namespace Halvex
