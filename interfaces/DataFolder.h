#pragma once

#include "ProductExport.h"

#include <string>

namespace Halvex::Utilities {

// The folder the product keeps its data in, process-wide. Thread-safe.
class DataFolder {
public:
    // The folder set by Set, else $SCHEDULER_DATA, else
    // $XDG_DATA_HOME/halvex-scheduler, else ~/.local/share/halvex-scheduler.
    HALVEX_PRODUCT_API static std::wstring Get();
    // Makes folder the data folder of this process.
    HALVEX_PRODUCT_API static void Set(const std::wstring& folder);
};

}  // namespace Halvex::Utilities
