#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

// The values of every row sql gives on the database at path, joined, read
// through a connection of its own; "cannot open: <reason>" when it cannot.
inline std::string QueryOf(const std::string& database, const char* sql)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, sql,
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

// What SQLite's integrity check says of the database at path ("ok" when
// sound).
inline std::string IntegrityOf(const std::string& database)
{
    return QueryOf(database, "PRAGMA integrity_check");
}

// A second connection that holds the write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const std::string& database)
    {
        if (sqlite3_open(database.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot take the write lock");
        }
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    ~WriteLock()
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

private:
    sqlite3* db = nullptr;
};
