// Thread state, atomics, structured exceptions and the C runtime's checked
// conversions.

#include "windows.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {
// One code per thread, so a failure on one thread cannot overwrite another's.
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD code)
{
    lastError = code;
}

StructuredException::StructuredException(DWORD exceptionCode, DWORD exceptionFlags, std::vector<ULONG_PTR> args)
    : code(exceptionCode), flags(exceptionFlags), arguments(std::move(args))
{
}

void RaiseException(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments)
{
    std::vector<ULONG_PTR> copied;
    if (arguments != nullptr) {
        // Copied so that the exception does not depend on the caller's array; arguments beyond
        // EXCEPTION_MAXIMUM_PARAMETERS are dropped.
        copied.assign(arguments, arguments + std::min<DWORD>(count, EXCEPTION_MAXIMUM_PARAMETERS));
    }
    throw StructuredException(code, flags & EXCEPTION_NONCONTINUABLE, std::move(copied));
}

LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand)
{
    // On a mismatch the builtin writes the value it found into comparand; on a swap comparand
    // already equals the old value. Either way it ends up holding what target held before.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

errno_t mbstowcs_s(std::size_t* converted, wchar_t* destination, std::size_t size, const char* source,
                   std::size_t count)
{
    if (converted != nullptr) {
        *converted = 0;
    }
    if (destination == nullptr || size == 0 || source == nullptr) {
        if (destination != nullptr && size != 0) {
            destination[0] = L'\0';
        }
        return EINVAL;
    }
    std::mbstate_t state{};
    std::size_t written = 0;
    const char* next = source;
    // With size 4 and source "abcdef", _TRUNCATE gives limit 3: "abc" is stored, converted becomes
    // 4 and the result is 0. A count of 6 instead reaches the ERANGE branch, which empties the
    // buffer.
    const std::size_t limit = count == _TRUNCATE ? size - 1 : count;
    while (written < limit) {
        wchar_t wide = 0;
        const std::size_t used = std::mbrtowc(&wide, next, MB_LEN_MAX, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            destination[0] = L'\0';
            return EILSEQ;
        }
        if (used == 0) {
            break;
        }
        // Tested only after decoding, so a source that ends exactly here has already left the loop
        // and fits: "abc" in size 4 succeeds.
        if (written == size - 1) {
            destination[0] = L'\0';
            return ERANGE;
        }
        destination[written++] = wide;
        next += used;
    }
    destination[written] = L'\0';
    if (converted != nullptr) {
        *converted = written + 1;
    }
    return 0;
}

int swprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, ...)
{
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vswprintf(buffer, size, format, args);
    va_end(args);
    // vswprintf returns a negative value when the text and its terminator do not fit, so a long
    // text leaves an empty string, not a cut one.
    if (written < 0) {
        buffer[0] = L'\0';
        return -1;
    }
    return written;
}
