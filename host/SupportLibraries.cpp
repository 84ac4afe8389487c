#include "SupportLibraries.h"

#include "Exception.h"
#include "Helper.h"
#include "InstallLayout.h"
#include "LineWriter.h"
#include "LoadFailure.h"
#include "SignedLibrary.h"
#include "TextSafety.h"

#include <windows.h>

#include <exception>
#include <string>

#ifndef HALVEX_SYSTEM_LIBRARY_FILE
#define HALVEX_SYSTEM_LIBRARY_FILE "libhalvex-system.so"
#endif
#ifndef HALVEX_PRODUCT_LIBRARY_FILE
#define HALVEX_PRODUCT_LIBRARY_FILE "libhalvex-product.so"
#endif

namespace Halvex::Host {

bool LoadSupportLibraries()
{
    std::string failure;
    try {
        const std::wstring folder = WidePath(FolderOf(PluginLibraryPath()));
        SetSupportLibraryFolder(folder);
        // The system library first: the product library needs it, and a
        // refusal then names the library that failed, not the one above it.
        for (const char* file : {HALVEX_SYSTEM_LIBRARY_FILE, HALVEX_PRODUCT_LIBRARY_FILE}) {
            std::wstring path = WidePath(file);
            ResolveModulePath(path);
            // Held for good: the delayed imports find these modules by path.
            if (LoadSignedLibrary(path) == nullptr) {
                const std::string reason = NarrowPath(LoadRefusalReason(GetLastError()));
                failure = "cannot load the support library " + ShownPath(NarrowPath(path)) + ": " + reason;
                break;
            }
        }
    } catch (const Utilities::Exception& error) {
        failure = NarrowPath(error.GetFullMessage());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure.empty()) {
        return true;
    }
    // The log line's text safety needs no support library, so it serves
    // here too, where one was just refused.
    ReportError(WideFromSystem(failure));
    return false;
}

}  // namespace Halvex::Host
