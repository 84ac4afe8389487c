#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Halvex::Utilities {

// A failure reported by SQLite, with its extended result code kept for the
// callers that tell a lock or a full disk from other faults.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, const std::string& what) : std::runtime_error(what), code(resultCode) {}
    int code;
};

// One SQLite connection to one database file, used by one thread at a time.
// Every failure throws DatabaseError naming the file, the operation and
// SQLite's reason.
class SqliteConnection {
public:
    enum class Access {
        // Reads only; the file must exist.
        Read,
        // Reads the file as it is, without locks or the write-ahead log:
        // for a file in a folder that may not be written, where the log's
        // files cannot be made. Changes by others are not seen reliably.
        ReadUnchanging,
        // Reads and writes; creates the file when it is missing.
        ReadWriteCreate,
        // Reads and writes an existing file.
        ReadWrite,
    };

    // busyTimeoutMilliseconds: how long a statement waits for another
    // connection's lock before it fails with SQLITE_BUSY.
    SqliteConnection(const std::string& path, Access access, int busyTimeoutMilliseconds);
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection();

    // Runs sql (one or more statements), ignoring any rows.
    void Execute(const char* sql);
    // The first column of the first row sql gives, as text ("" for none).
    std::string QueryText(const char* sql);
    // True when SQLite opened the file for reading only although writing
    // was asked for (the file or its folder may not be written).
    bool IsReadOnly() const;
    // Rows changed by the last statement.
    int Changes() const;
    // True when the file at the path is no longer the one opened (removed,
    // or another moved into its place); false where the system cannot tell.
    bool HasMoved() const;
    const std::string& Path() const { return path; }

    // Throws DatabaseError for the connection's last failure.
    [[noreturn]] void Fail(const std::string& operation) const;

private:
    friend class SqliteStatement;
    std::string path;
    sqlite3* db = nullptr;
};

// A prepared statement of one connection.
class SqliteStatement {
public:
    SqliteStatement(SqliteConnection& connection, const std::string& sql);
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // The length is given, so text with NUL inside is kept whole.
    SqliteStatement& Bind(int index, const std::string& text);
    SqliteStatement& Bind(int index, std::int64_t value);
    // True while there is a row to read.
    bool Step();
    // Back to the start, bindings kept; ends the statement's read of the
    // database, so that no snapshot outlives the call that read it.
    void Reset() noexcept;

    // The column as UTF-8 bytes, kept until the next call.
    const std::string& Bytes(int column) const;
    std::int64_t Integer(int column) const;
    // Whether the column holds an integer as stored (not text, a real or
    // NULL, which Integer would turn into a number silently).
    bool IsInteger(int column) const;

private:
    SqliteConnection& owner;
    sqlite3_stmt* statement = nullptr;
    // One buffer for every column read, so that only decoded text allocates.
    mutable std::string columnBytes;
};

// BEGIN IMMEDIATE takes the write lock up front, so a transaction never has
// to upgrade a read lock (which WAL refuses without waiting). Rolled back
// unless committed. Throws std::runtime_error, taking nothing, when the
// database file was removed, or another moved into its place, since the
// connection opened it.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& connection);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();
    void Commit();

private:
    SqliteConnection& owner;
    bool committed = false;
};

}  // namespace Halvex::Utilities
