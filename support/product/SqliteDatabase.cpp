#include "SqliteDatabase.h"

#include <sqlite3.h>

namespace Halvex::Utilities {

namespace {

// A URI names the file exactly whatever it holds: every byte but the
// unreserved ones is percent-encoded.
std::string FileUri(const std::string& path)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    // The unsigned type keeps bytes from 0x80 up positive, so the shift gives an index from 0 to
    // 15. A '?' (0x3F) becomes "%3F" and so cannot begin the URI's query part.
    for (unsigned char ch : path) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '/' ||
            ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += hexDigits[ch >> 4];
            uri += hexDigits[ch & 0x0F];
        }
    }
    return uri;
}

// SQLite's own Windows file layer refuses a full path of more than some
// 1,000 bytes, which a data folder may pass, in the extended-length form
// ("\\?\C:\...") or where the system's long-path policy is on: its long-path
// twin differs in nothing but that limit.
#if defined(_WIN32)
constexpr const char* fileLayer = "win32-longpath";
#else
constexpr const char* fileLayer = nullptr;
#endif

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path_, Access access, int busyTimeoutMilliseconds)
    : path(path_)
{
    int flags = SQLITE_OPEN_NOMUTEX;
    std::string name = path;
    switch (access) {
    case Access::Read:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Access::ReadUnchanging:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = FileUri(path) + "?immutable=1";
        break;
    case Access::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case Access::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    }
    const int opened = sqlite3_open_v2(name.c_str(), &db, flags, fileLayer);
    if (opened != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        const int code = db != nullptr ? sqlite3_extended_errcode(db) : opened;
        sqlite3_close(db);
        throw DatabaseError(code, "cannot open the job database " + path + ": " + reason);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // The store's schema has no triggers; one put into the file elsewhere
    // would make a change of one job write whatever it says.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(db);
        const std::string reason = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw DatabaseError(code, "cannot open the job database " + path + ": cannot turn off triggers: " + reason);
    }
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close(db);
}

void SqliteConnection::Execute(const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(sql);
    }
}

std::string SqliteConnection::QueryText(const char* sql)
{
    SqliteStatement query(*this, sql);
    // The result is a copy, so it outlives the statement and its buffer. A NULL column also gives
    // "".
    return query.Step() ? query.Bytes(0) : std::string();
}

bool SqliteConnection::IsReadOnly() const
{
    return sqlite3_db_readonly(db, "main") == 1;
}

int SqliteConnection::Changes() const
{
    return sqlite3_changes(db);
}

bool SqliteConnection::HasMoved() const
{
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void SqliteConnection::Fail(const std::string& operation) const
{
    // SQLite keeps only the latest call's error, so this must run before another call on the
    // connection.
    throw DatabaseError(sqlite3_extended_errcode(db), "job database " + path + ": " + operation + ": " + sqlite3_errmsg(db));
}

SqliteStatement::SqliteStatement(SqliteConnection& connection, const std::string& sql) : owner(connection)
{
    if (sqlite3_prepare_v2(owner.db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        owner.Fail("prepare");
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement);
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go before Step.
    // Parameters count from 1, columns from 0.
    if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK) {
        owner.Fail("bind");
    }
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) {
        owner.Fail("bind");
    }
    return *this;
}

bool SqliteStatement::Step()
{
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    owner.Fail("step");
}

void SqliteStatement::Reset() noexcept
{
    sqlite3_reset(statement);
}

const std::string& SqliteStatement::Bytes(int column) const
{
    // The text is fetched before its size, since fetching may convert the value to UTF-8 and
    // change its length.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr) {
        columnBytes.clear();
    } else {
        columnBytes.assign(bytes, static_cast<std::size_t>(size));
    }
    return columnBytes;
}

std::int64_t SqliteStatement::Integer(int column) const
{
    return sqlite3_column_int64(statement, column);
}

bool SqliteStatement::IsInteger(int column) const
{
    // Ask this before Bytes on the same column: after a conversion SQLite leaves the reported type
    // undefined.
    return sqlite3_column_type(statement, column) == SQLITE_INTEGER;
}

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : owner(connection)
{
    owner.Execute("BEGIN IMMEDIATE");
    // A change to a file no longer at the path reaches no other process,
    // and goes through the log beside the path, which the file now there
    // would be read with.
    if (owner.HasMoved()) {
        try {
            owner.Execute("ROLLBACK");
        } catch (...) {
            // Nothing was written; SQLite rolls back on the next use.
        }
        throw std::runtime_error("the job database " + owner.Path() +
                                 " was removed or replaced since it was opened; changes are refused until it "
                                 "is opened again");
    }
}

SqliteTransaction::~SqliteTransaction()
{
    if (!committed) {
        try {
            owner.Execute("ROLLBACK");
        } catch (...) {
            // A failed rollback leaves SQLite to roll back on the next use.
        }
    }
}

void SqliteTransaction::Commit()
{
    owner.Execute("COMMIT");
    // Reached only when COMMIT succeeded; after a failure the destructor still rolls back.
    committed = true;
}

}  // namespace Halvex::Utilities
