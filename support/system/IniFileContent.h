#pragma once

#include <map>
#include <memory>
#include <string>

namespace Halvex::Utilities {

// What an INI file holds. Sections and keys are held under their lowercase
// form, which is how they match without regard to case.
class IniFileContent {
public:
    std::map<std::wstring, std::map<std::wstring, std::wstring>> sections;
};

// The content of a file's bytes, as IniFile reads them; null when the bytes
// are not valid text in one of IniFile's encodings. May change bytes.
std::shared_ptr<const IniFileContent> ParseIniFile(std::string& bytes);

}  // namespace Halvex::Utilities
