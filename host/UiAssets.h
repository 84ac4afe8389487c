#pragma once

#include <cstddef>
#include <string_view>

namespace Halvex::Host {

// One file of the page, embedded in the program when it was built.
struct UiAsset {
    std::string_view path;  // "/index.html"
    std::string_view contentType;
    std::string_view body;
};

// Every file of the page, generated at build time from ui/.
extern const UiAsset kUiAssets[];
extern const std::size_t kUiAssetCount;

// The file served at path, or null.
const UiAsset* FindUiAsset(std::string_view path);

}  // namespace Halvex::Host
