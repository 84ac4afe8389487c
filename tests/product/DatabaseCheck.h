#pragma once

#include <sqlite3.h>

#include <string>

// What SQLite's integrity check says of the database at path ("ok" when
// sound), read through a connection of its own.
inline std::string IntegrityOf(const std::string& database)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* target, int, char** values, char**) {
                *static_cast<std::string*>(target) += values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
    } else {
        result = "cannot open: ";
        result += sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return result;
}
