#pragma once

#include <boost/property_tree/ptree.hpp>

#include <string>

namespace Halvex::Utilities {

// The tree of json, which must be one JSON object nesting at most maxDepth
// levels (the object itself is the first), built as Boost's read_json builds
// it: every value is text (true, false, null and numbers as written), array
// elements are children with empty keys, duplicate keys are kept in order,
// \u escapes of a surrogate pair give one character. Throws
// std::invalid_argument, naming the line and column, for anything else.
boost::property_tree::wptree ReadJsonObject(const std::wstring& json, int maxDepth);

}  // namespace Halvex::Utilities
