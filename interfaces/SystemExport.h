#pragma once

// Marks a declaration as part of the system support library's API. The
// library builds with -fvisibility=hidden; only marked declarations export.
// A Windows DLL exports what it marks dllexport, and its users import it.
#if defined(_WIN32)
#if defined(halvex_system_EXPORTS)
#define HALVEX_SYSTEM_API __declspec(dllexport)
#else
#define HALVEX_SYSTEM_API __declspec(dllimport)
#endif
#else
#define HALVEX_SYSTEM_API __attribute__((visibility("default")))
#endif
