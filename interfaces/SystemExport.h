#pragma once

// Marks a declaration as part of the system support library's API. The
// library builds with -fvisibility=hidden; only marked declarations export.
#define HALVEX_SYSTEM_API __attribute__((visibility("default")))
