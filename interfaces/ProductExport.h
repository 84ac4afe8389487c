#pragma once

// Marks a declaration as part of the product support library's API. Both
// support libraries build with -fvisibility=hidden, so only what carries this
// mark is exported; users see the same default visibility. A Windows DLL
// exports what it marks dllexport, and its users import it.
#if defined(_WIN32)
#if defined(halvex_product_EXPORTS)
#define HALVEX_PRODUCT_API __declspec(dllexport)
#else
#define HALVEX_PRODUCT_API __declspec(dllimport)
#endif
#else
#define HALVEX_PRODUCT_API __attribute__((visibility("default")))
#endif
