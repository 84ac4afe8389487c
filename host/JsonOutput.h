#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Halvex::Host {

// A JSON document with real types, for the client's --json output: strings,
// true and false, null, arrays and objects (members in the order given).
// A value type; cheap enough for lists of jobs.
class JsonValue {
public:
    static JsonValue Null();
    static JsonValue Bool(bool value);
    static JsonValue String(std::wstring value);
    static JsonValue Array(std::vector<JsonValue> elements = {});
    static JsonValue Object(std::vector<std::pair<std::string, JsonValue>> members = {});

    // Appends to an array or an object; ignored on other values.
    void Push(JsonValue element);
    void Add(std::string key, JsonValue value);

    // The document as UTF-8 text, indented by two blanks, without a final
    // line break. Characters a JSON reader or a terminal could take for
    // something else (controls, U+0080 to U+009F, U+2028, U+2029, the
    // bidirectional controls, and code units that are no character) are
    // written as \u escapes.
    std::string Text() const;

private:
    enum class Kind { Null, Bool, String, Array, Object };
    void Write(std::wstring& out, int depth) const;

    Kind kind = Kind::Null;
    bool flag = false;
    std::wstring text;
    std::vector<JsonValue> elements;
    std::vector<std::pair<std::string, JsonValue>> members;
};

}  // namespace Halvex::Host
