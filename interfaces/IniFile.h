#pragma once

#include "SystemExport.h"

#include <memory>
#include <string>

namespace Halvex::Utilities {

class IniFileContent;

// An INI file, read as the Windows profile functions read one: sections and
// keys match without regard to case, the first of duplicate keys wins,
// values are trimmed of blanks. Reads UTF-8 (with or without BOM) and
// UTF-16LE with BOM.
class IniFile {
public:
    HALVEX_SYSTEM_API IniFile();
    HALVEX_SYSTEM_API virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Reads the file at path, replacing what was loaded before. False, with
    // nothing loaded, when the file is missing, unreadable or not valid
    // text in one of the encodings above.
    HALVEX_SYSTEM_API virtual bool Load(const std::wstring& path);

    // The value of key in section, or defaultValue when either is absent.
    HALVEX_SYSTEM_API virtual std::wstring ReadString(const std::wstring& section, const std::wstring& key,
                                                      const std::wstring& defaultValue);

private:
    // Shared with the process's cache of files read (never changed once
    // read); never null.
    std::shared_ptr<const IniFileContent> content;
};

}  // namespace Halvex::Utilities
