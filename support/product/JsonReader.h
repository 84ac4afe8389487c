#pragma once

#include <boost/property_tree/ptree.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Halvex::Utilities {

// The tree of json, which must be one JSON object nesting at most maxDepth
// levels (the object itself is the first), built as Boost's read_json builds
// it: every value is text (true, false, null and numbers as written), array
// elements are children with empty keys, duplicate keys are kept in order,
// \u escapes of a surrogate pair give one character. Throws
// std::invalid_argument, naming the line and column, for anything else.
boost::property_tree::wptree ReadJsonObject(const std::wstring& json, int maxDepth);

// A JSON object as compact text, without the tree.
struct CompactObject {
    // What WriteJsonText writes, compact, for ReadJsonObject's tree when it
    // stands one level below the root (as a message's payload does): "" for
    // an object without members. As UTF-8: it holds no character above
    // U+00FF (AppendJsonEscaped).
    std::string text;
    // The keys of its members, in order.
    std::vector<std::wstring> topKeys;
};

// The compact text of json, read as ReadJsonObject reads it and failing as
// it fails, built straight from the text. Nothing for an object that holds
// an object whose members all have the empty key, which the tree writer
// writes as an array: such text is left to ReadJsonObject and the tree.
std::optional<CompactObject> ReadJsonObjectAsCompactText(const std::wstring& json, int maxDepth);

}  // namespace Halvex::Utilities
