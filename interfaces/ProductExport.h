#pragma once

// Marks a declaration as part of the product support library's API. Both
// support libraries build with -fvisibility=hidden, so only what carries this
// mark is exported; users see the same default visibility.
#define HALVEX_PRODUCT_API __attribute__((visibility("default")))
