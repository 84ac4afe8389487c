/*
 * Finds an embedded page file by exact, case-sensitive path, scanning the table in order.
 */
#include "UiAssets.h"

namespace Halvex::Host {

const UiAsset* FindUiAsset(std::string_view path)
{
    for (std::size_t i = 0; i < kUiAssetCount; ++i) {
        if (kUiAssets[i].path == path) {
            return &kUiAssets[i];
        }
    }
    return nullptr;
}

}  // namespace Halvex::Host
