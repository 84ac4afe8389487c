#include "SchedulerJobs.h"

#include "DataFolder.h"
#include "FileSystem.h"
#include "JobData.h"
#include "RandomId.h"
#include "SqliteDatabase.h"
#include "StringUtilities.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Halvex::Utilities {

namespace {

constexpr int defaultBusyTimeoutMilliseconds = 30000;
constexpr long schemaVersion = 1;

// Schema version 1. seq keeps the order of creation (AUTOINCREMENT never
// hands out a number twice); id is the job's public identifier.
constexpr const char* createSchema = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    seq           INTEGER PRIMARY KEY AUTOINCREMENT,
    id            TEXT    NOT NULL UNIQUE,
    name          TEXT    NOT NULL,
    extra_text    TEXT    NOT NULL,
    data          TEXT    NOT NULL,
    arguments     TEXT    NOT NULL,
    category      INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    extra_number1 INTEGER NOT NULL,
    active        INTEGER NOT NULL,
    days          INTEGER NOT NULL,
    time          TEXT    NOT NULL,
    visible       INTEGER NOT NULL,
    hidden        INTEGER NOT NULL,
    scan_profile  TEXT    NOT NULL,
    extra_number2 INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

// The columns a job is read from, in the order ReadJob takes them; a read
// that fails names its column from here.
constexpr const char* columnNames[] = {"id",   "name", "extra_text", "data",    "arguments",
                                       "category", "type", "extra_number1", "active",  "days",
                                       "time", "visible", "hidden", "scan_profile", "extra_number2"};

// "SELECT <columnNames> FROM jobs ", for a WHERE or ORDER BY to follow.
std::string SelectColumns()
{
    std::string select = "SELECT ";
    for (const char* name : columnNames) {
        select += name;
        select += name == columnNames[std::size(columnNames) - 1] ? " " : ", ";
    }
    return select + "FROM jobs ";
}

std::string Utf8(const std::wstring& text, const char* field)
{
    try {
        return StringUtilities::ToUtf8(text);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string("job ") + field + " is not valid text: " + error.what());
    }
}

// The UTF-8 of a job's text, refused when it holds more characters than
// the store allows. Characters are counted as code points, so that the
// limit is the same whatever the width of wchar_t.
std::string LimitedUtf8(const std::wstring& text, const char* field, std::size_t maxCharacters)
{
    std::string bytes = Utf8(text, field);
    std::size_t characters = 0;
    for (unsigned char byte : bytes) {
        characters += (byte & 0xC0) != 0x80 ? 1 : 0;
    }
    if (characters > maxCharacters) {
        throw limit_error(std::string("the job's ") + field + " is longer than " + std::to_string(maxCharacters) +
                          " characters");
    }
    return bytes;
}

// Generated ids never hold NUL; such an id cannot name a stored job, and
// SQLite leaves comparisons of text with NUL inside undefined.
bool CannotBeStored(const std::wstring& id)
{
    return id.empty() || id.find(L'\0') != std::wstring::npos;
}

[[noreturn]] void ThrowUnknownId()
{
    throw std::out_of_range("the job store holds no job with this id");
}

template <class Row>
std::wstring Text(const Row& row, int column, const std::string& path)
{
    try {
        return StringUtilities::FromUtf8(row.Bytes(column));
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error("the job database " + path + " holds text that is not UTF-8 in its column " +
                                 columnNames[column] + ": " + error.what());
    }
}

template <class Row>
std::uint32_t Number(const Row& row, int column, const std::string& path)
{
    if (!row.IsInteger(column)) {
        throw std::runtime_error("the job database " + path + " holds a value that is no whole number in its column " +
                                 columnNames[column]);
    }
    const std::int64_t value = row.Integer(column);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::runtime_error("the job database " + path + " holds a number out of range in its column " +
                                 columnNames[column] + ": " + std::to_string(value));
    }
    return static_cast<std::uint32_t>(value);
}

// Reads the columns in their order, 0 to 14, as StoredRows relies on.
template <class Row>
void ReadJob(const Row& row, SchedulerJob& job, const std::string& path)
{
    job.id = Text(row, 0, path);
    job.name = Text(row, 1, path);
    job.extraText = Text(row, 2, path);
    job.data = Text(row, 3, path);
    job.arguments = Text(row, 4, path);
    job.category = Number(row, 5, path);
    job.type = Number(row, 6, path);
    job.extraNumber1 = Number(row, 7, path);
    job.active = Number(row, 8, path) != 0;
    job.days = Number(row, 9, path);
    job.time = Text(row, 10, path);
    job.visible = Number(row, 11, path) != 0;
    job.hidden = Number(row, 12, path) != 0;
    job.scanProfile = Text(row, 13, path);
    job.extraNumber2 = Number(row, 14, path);
}

constexpr int columnCount = 15;

bool IsTextColumn(int column)
{
    return column <= 4 || column == 10 || column == 13;
}

// The rows of one read as their stored bytes, one block for the whole list:
// keeping the records themselves would copy every text of every list read
// for callers of GetAllJobs, which may never come. A text is its length
// and its bytes, a number its eight bytes.
class StoredRows {
public:
    void Reserve(std::size_t size) { bytes.reserve(size); }

    void Add(const SqliteStatement& row)
    {
        for (int column = 0; column < columnCount; ++column) {
            if (IsTextColumn(column)) {
                const std::string& text = row.Bytes(column);
                Put(static_cast<std::uint64_t>(text.size()));
                bytes += text;
            } else {
                Put(static_cast<std::uint64_t>(row.Integer(column)));
            }
        }
        ++count;
    }

    std::size_t Count() const { return count; }
    std::size_t Size() const { return bytes.size(); }

    // Calls visit with each job in order until it returns false.
    template <class Visit>
    void ForEach(const std::string& path, Visit visit) const
    {
        Cursor cursor{bytes, 0, {}};
        for (std::size_t i = 0; i < count; ++i) {
            SchedulerJob job;
            ReadJob(cursor, job, path);
            if (!visit(job)) {
                return;
            }
        }
    }

private:
    // Reads the columns back in the order they were added.
    struct Cursor {
        const std::string& bytes;
        mutable std::size_t at;
        mutable std::string text;

        std::uint64_t Next() const
        {
            std::uint64_t value = 0;
            std::memcpy(&value, bytes.data() + at, sizeof value);
            at += sizeof value;
            return value;
        }
        const std::string& Bytes(int) const
        {
            const auto size = static_cast<std::size_t>(Next());
            text.assign(bytes, at, size);
            at += size;
            return text;
        }
        std::int64_t Integer(int) const { return static_cast<std::int64_t>(Next()); }
        // Added only after ReadJob read the row.
        bool IsInteger(int) const { return true; }
    };

    void Put(std::uint64_t value)
    {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes.append(raw, sizeof raw);
    }

    std::string bytes;
    std::size_t count = 0;
};

// Binds the fifteen fields, id last, from index 1 on; refuses a text over
// its limit before anything is bound.
void BindFields(SqliteStatement& statement, const SchedulerJob& job, const std::string& id)
{
    const std::string name = LimitedUtf8(job.name, "name", SchedulerJobs::maxNameCharacters);
    const std::string extraText = LimitedUtf8(job.extraText, "extraText", SchedulerJobs::maxTextCharacters);
    const std::string data = LimitedUtf8(job.data, "data", SchedulerJobs::maxTextCharacters);
    const std::string arguments = LimitedUtf8(job.arguments, "arguments", SchedulerJobs::maxTextCharacters);
    const std::string time = LimitedUtf8(job.time, "time", SchedulerJobs::maxTextCharacters);
    const std::string scanProfile = LimitedUtf8(job.scanProfile, "scanProfile", SchedulerJobs::maxTextCharacters);
    statement.Bind(1, name)
        .Bind(2, extraText)
        .Bind(3, data)
        .Bind(4, arguments)
        .Bind(5, std::int64_t{job.category})
        .Bind(6, std::int64_t{job.type})
        .Bind(7, std::int64_t{job.extraNumber1})
        .Bind(8, std::int64_t{job.active ? 1 : 0})
        .Bind(9, std::int64_t{job.days})
        .Bind(10, time)
        .Bind(11, std::int64_t{job.visible ? 1 : 0})
        .Bind(12, std::int64_t{job.hidden ? 1 : 0})
        .Bind(13, scanProfile)
        .Bind(14, std::int64_t{job.extraNumber2})
        .Bind(15, id);
}

std::optional<SchedulerJob> FindOn(SqliteConnection& connection, const std::wstring& id)
{
    if (CannotBeStored(id)) {
        return std::nullopt;
    }
    SqliteStatement select(connection, SelectColumns() + "WHERE id = ?1 COLLATE BINARY");
    select.Bind(1, Utf8(id, "id"));
    if (!select.Step()) {
        return std::nullopt;
    }
    std::optional<SchedulerJob> job(std::in_place);
    ReadJob(select, *job, connection.Path());
    return job;
}

// Whether SQLite could not make the write-ahead log's files beside a
// database it was asked only to read.
bool LogFilesOutOfReach(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_IOERR ||
           primary == SQLITE_FULL;
}

// Whether the schema is there, from the database's user_version and its
// count of tables named jobs; throws for a schema newer than this program's.
bool CheckSchema(const std::string& version, const std::string& tables)
{
    const long found = std::stol(version.empty() ? "0" : version);
    if (found > schemaVersion) {
        throw std::runtime_error("its schema version is " + version + ", newer than version " +
                                 std::to_string(schemaVersion) + " that this program knows; it is left as it is");
    }
    return found == schemaVersion && tables == "1";
}

void UseWriteAheadLog(SqliteConnection& connection)
{
    const std::string mode = connection.QueryText("PRAGMA journal_mode=WAL");
    if (mode != "wal") {
        throw std::runtime_error("the database cannot use a write-ahead log (journal mode \"" + mode + "\")");
    }
}

}  // namespace

// The store's two connections: reads go through their own, so that they
// never queue behind a change waiting for the write lock; changes go
// through the other, absent when the database cannot be written. Each
// connection has its own lock.
class SchedulerJobsDatabase {
public:
    SchedulerJobsDatabase(const std::wstring& dataFolder, int busyTimeoutMilliseconds);
    SchedulerJobsDatabase(const SchedulerJobsDatabase&) = delete;
    SchedulerJobsDatabase& operator=(const SchedulerJobsDatabase&) = delete;
    ~SchedulerJobsDatabase();

    // Every job in the order of creation, from one snapshot; kept as the
    // last read.
    std::vector<SchedulerJob> ReadAll();
    std::vector<SchedulerJob> LastRead();
    std::optional<SchedulerJob> FindInLastRead(const std::wstring& id);
    std::optional<SchedulerJob> Find(const std::wstring& id);

    void Insert(SchedulerJob& job);
    // False when no job has job.id.
    bool Update(const SchedulerJob& job);
    // False when no job has id.
    bool Remove(const std::wstring& id);
    void Toggle(const std::wstring& id);
    // The text each change throws while there is no writer; empty while
    // there is one.
    std::string WhyChangesFail() const;
    bool WaitForChangesInProgress();

private:
    // Opens the reader and checks the schema; true when the schema is
    // there, false when it must be made.
    bool OpenReader(int busyTimeoutMilliseconds);
    // The writer; throws std::runtime_error when the database cannot be
    // written.
    SqliteConnection& Writer();

    std::string path;
    int busyTimeout;

    std::mutex readMutex;  // guards reader and selectAll
    std::unique_ptr<SqliteConnection> reader;
    std::unique_ptr<SqliteStatement> selectAll;

    std::mutex writeMutex;  // guards the use of writer
    // Both settled while opening and never changed after: a writer that
    // fails to open stays away for the store's life.
    std::unique_ptr<SqliteConnection> writer;
    std::string notWritable;  // why there is no writer

    std::mutex lastReadMutex;
    StoredRows lastRead;
};

SchedulerJobsDatabase::SchedulerJobsDatabase(const std::wstring& dataFolder, int busyTimeoutMilliseconds)
    : busyTimeout(busyTimeoutMilliseconds)
{
    try {
        const std::string folder = Utf8(dataFolder, "data folder");
        if (folder.empty()) {
            throw std::runtime_error("the data folder is not named");
        }
        // SQLite may read a name that begins with "file:" as a URI.
        path = SystemPath((IsAbsolutePath(folder) ? folder : "./" + folder) + "/jobs.db");
        CreateFolders(folder);
        RequirePrivateFolder(folder, "data folder");
        // SQLite would wait forever on a FIFO and fail obscurely on a folder.
        RequireRegularFileIfPresent(path, "job database");
        RequireRegularFileIfPresent(path + "-wal", "job database's log");
        RequireRegularFileIfPresent(path + "-shm", "job database's log index");
    } catch (const std::exception& error) {
        throw std::runtime_error("cannot open the job database: " + std::string(error.what()));
    }
    // Prepared while opening, so that a table without the columns this
    // program reads is refused here, naming what is missing. A table made
    // elsewhere without its ids kept unique is refused too: a change of one
    // job would change every job of its id. A partial index keeps unique
    // only the rows it covers. Ids are compared byte for byte, which any
    // unique index on them makes unique whatever collation it or the column
    // declares.
    auto prepareReads = [this] {
        selectAll = std::make_unique<SqliteStatement>(*reader, SelectColumns() + "ORDER BY seq");
        if (reader->QueryText("SELECT count(*) FROM pragma_index_list('jobs') AS list WHERE list.\"unique\" = 1 "
                              "AND list.partial = 0 "
                              "AND (SELECT group_concat(name) FROM pragma_index_info(list.name)) = 'id'") == "0") {
            throw std::runtime_error("its table of jobs does not keep the job ids unique");
        }
    };
    try {
        if (!PathMayExist(path)) {
            // Only a new database is written while opening.
            writer = std::make_unique<SqliteConnection>(path, SqliteConnection::Access::ReadWriteCreate, busyTimeout);
            UseWriteAheadLog(*writer);
            writer->Execute("PRAGMA synchronous=FULL");
            SqliteTransaction transaction(*writer);
            writer->Execute(createSchema);
            transaction.Commit();
            OpenReader(busyTimeout);
            prepareReads();
            return;
        }
        try {
            writer = std::make_unique<SqliteConnection>(path, SqliteConnection::Access::ReadWrite, busyTimeout);
            if (writer->IsReadOnly()) {
                writer.reset();
                notWritable = "the file or its folder may not be written";
            } else {
                writer->Execute("PRAGMA synchronous=FULL");
            }
        } catch (const DatabaseError& error) {
            writer.reset();
            notWritable = error.what();
        }
        if (OpenReader(busyTimeout)) {
            // Only a database made elsewhere may lack the log, without which
            // reads would wait behind changes.
            if (writer && reader->QueryText("PRAGMA journal_mode") != "wal") {
                UseWriteAheadLog(*writer);
            }
            prepareReads();
            return;
        }
        // A database made elsewhere, or left empty: the schema is made once.
        // A table of jobs already in it is checked first, so that a file
        // this program refuses is left as it was found.
        if (reader->QueryText("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'jobs'") != "0") {
            prepareReads();
        }
        SqliteConnection& connection = Writer();
        UseWriteAheadLog(connection);
        SqliteTransaction transaction(connection);
        connection.Execute(createSchema);
        transaction.Commit();
        prepareReads();
    } catch (const std::exception& error) {
        selectAll.reset();
        throw std::runtime_error("cannot open the job database " + path + ": " + error.what());
    }
}

SchedulerJobsDatabase::~SchedulerJobsDatabase()
{
    // sqlite3_close leaves the connection open while a statement lives.
    selectAll.reset();
    // The writer closes last: only a connection that may write moves the
    // log into the database file and removes it.
    reader.reset();
    writer.reset();
}

bool SchedulerJobsDatabase::OpenReader(int busyTimeoutMilliseconds)
{
    std::string version;
    std::string tables;
    auto readSchema = [&](SqliteConnection::Access access) {
        // The failed connection goes first: connections of one process to one
        // file share their locks and log index.
        reader.reset();
        reader = std::make_unique<SqliteConnection>(path, access, busyTimeoutMilliseconds);
        version = reader->QueryText("PRAGMA user_version");
        tables = reader->QueryText("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'jobs'");
    };
    try {
        readSchema(SqliteConnection::Access::Read);
    } catch (const DatabaseError& error) {
        // Where the log's files cannot be made (a folder that may not be
        // written, a full disk), SQLite reads a WAL database only as it
        // lies, and nobody can change it there: the store serves reads of
        // the file as it is and refuses changes.
        // Changes still in the log would be missed by such a read.
        if (!LogFilesOutOfReach(error.code) || FileSize(path + "-wal") > 0) {
            throw;
        }
        bool writerReads = false;
        if (writer) {
            try {
                writer->QueryText("PRAGMA user_version");
                writerReads = true;
            } catch (const DatabaseError&) {
            }
        }
        if (writerReads) {
            // The writer's read recovered a log another process left half
            // written, which a read-only connection may not do; the reader
            // now reads as well, or the failure stands.
            readSchema(SqliteConnection::Access::Read);
            return CheckSchema(version, tables);
        }
        if (writer) {
            writer.reset();
            notWritable = error.what();
        }
        readSchema(SqliteConnection::Access::ReadUnchanging);
    }
    return CheckSchema(version, tables);
}

SqliteConnection& SchedulerJobsDatabase::Writer()
{
    if (!writer) {
        throw std::runtime_error(WhyChangesFail());
    }
    return *writer;
}

std::string SchedulerJobsDatabase::WhyChangesFail() const
{
    if (writer) {
        return std::string();
    }
    return "cannot change the job database " + path + ": it cannot be written (" + notWritable + ")";
}

bool SchedulerJobsDatabase::WaitForChangesInProgress()
{
    std::lock_guard<std::mutex> lock(writeMutex);
    if (!writer) {
        return false;
    }
    // A change holds the write lock from its first write until readers
    // see it; taking the lock, with the busy timeout, waits that long.
    try {
        writer->Execute("BEGIN IMMEDIATE");
    } catch (const DatabaseError&) {
        return false;
    }
    try {
        writer->Execute("ROLLBACK");
    } catch (const DatabaseError&) {
        // Nothing was written; SQLite ends the transaction on the next use.
    }
    return true;
}

std::vector<SchedulerJob> SchedulerJobsDatabase::ReadAll()
{
    std::vector<SchedulerJob> jobs;
    StoredRows rows;
    {
        std::lock_guard<std::mutex> lock(readMutex);
        // SchedulerJob has no move constructor: a growing vector would copy
        // every job it holds. The last read's count is room enough but for
        // what was added since.
        {
            std::lock_guard<std::mutex> lastLock(lastReadMutex);
            jobs.reserve(lastRead.Count() + lastRead.Count() / 8 + 16);
            rows.Reserve(lastRead.Size() + lastRead.Size() / 8 + 4096);
        }
        if (!selectAll) {
            selectAll = std::make_unique<SqliteStatement>(*reader, SelectColumns() + "ORDER BY seq");
        }
        // One statement reads one snapshot, so a concurrent writer never
        // shows half of its change.
        struct ResetOnExit {
            SqliteStatement& statement;
            ~ResetOnExit() { statement.Reset(); }
        } reset{*selectAll};
        while (selectAll->Step()) {
            // SchedulerJob has no move constructor: each job is read in
            // place rather than copied into the vector.
            ReadJob(*selectAll, jobs.emplace_back(), path);
            rows.Add(*selectAll);
        }
        // Kept while reads are still in order: two reads one after the
        // other must not leave the older one as the last.
        std::lock_guard<std::mutex> lastLock(lastReadMutex);
        std::swap(lastRead, rows);
    }
    return jobs;
}

std::vector<SchedulerJob> SchedulerJobsDatabase::LastRead()
{
    std::lock_guard<std::mutex> lock(lastReadMutex);
    std::vector<SchedulerJob> jobs;
    jobs.reserve(lastRead.Count());
    lastRead.ForEach(path, [&jobs](const SchedulerJob& job) {
        jobs.push_back(job);
        return true;
    });
    return jobs;
}

std::optional<SchedulerJob> SchedulerJobsDatabase::FindInLastRead(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(lastReadMutex);
    std::optional<SchedulerJob> found;
    lastRead.ForEach(path, [&](const SchedulerJob& job) {
        if (job.id != id) {
            return true;
        }
        found = job;
        return false;
    });
    return found;
}

std::optional<SchedulerJob> SchedulerJobsDatabase::Find(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(readMutex);
    return FindOn(*reader, id);
}

void SchedulerJobsDatabase::Insert(SchedulerJob& job)
{
    std::lock_guard<std::mutex> lock(writeMutex);
    SqliteConnection& connection = Writer();
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const std::wstring id = NewRandomId();
        try {
            SqliteTransaction transaction(connection);
            // Counted inside the transaction, so that stores of several
            // processes together never pass the limit.
            if (std::stoull(connection.QueryText("SELECT count(*) FROM jobs")) >= SchedulerJobs::maxJobs) {
                throw limit_error("the job store holds " + std::to_string(SchedulerJobs::maxJobs) +
                                  " jobs, as many as it may");
            }
            SqliteStatement insert(connection,
                                   "INSERT INTO jobs (name, extra_text, data, arguments, category, type, "
                                   "extra_number1, active, days, time, visible, hidden, scan_profile, "
                                   "extra_number2, id) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
            BindFields(insert, job, Utf8(id, "id"));
            insert.Step();
            transaction.Commit();
        } catch (const DatabaseError& error) {
            // Two random 122-bit ids meet practically never; try a fresh one.
            if (error.code == SQLITE_CONSTRAINT_UNIQUE && attempt < attempts) {
                continue;
            }
            throw;
        }
        job.id = id;
        return;
    }
}

bool SchedulerJobsDatabase::Update(const SchedulerJob& job)
{
    std::lock_guard<std::mutex> lock(writeMutex);
    SqliteConnection& connection = Writer();
    SqliteStatement update(connection,
                           "UPDATE jobs SET name = ?1, extra_text = ?2, data = ?3, arguments = ?4, category = ?5, "
                           "type = ?6, extra_number1 = ?7, active = ?8, days = ?9, time = ?10, visible = ?11, "
                           "hidden = ?12, scan_profile = ?13, extra_number2 = ?14 WHERE id = ?15 COLLATE BINARY");
    BindFields(update, job, Utf8(job.id, "id"));
    SqliteTransaction transaction(connection);
    update.Step();
    if (connection.Changes() == 0) {
        return false;
    }
    transaction.Commit();
    return true;
}

bool SchedulerJobsDatabase::Remove(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(writeMutex);
    SqliteConnection& connection = Writer();
    SqliteTransaction transaction(connection);
    SqliteStatement remove(connection, "DELETE FROM jobs WHERE id = ?1 COLLATE BINARY");
    remove.Bind(1, Utf8(id, "id"));
    remove.Step();
    if (connection.Changes() == 0) {
        return false;
    }
    transaction.Commit();
    return true;
}

void SchedulerJobsDatabase::Toggle(const std::wstring& id)
{
    auto throwFor = [](bool enabling, const std::string& reason) {
        if (enabling) {
            throw activate_error("cannot enable the job: " + reason);
        }
        throw deactivate_error("cannot disable the job: " + reason);
    };
    // The direction that failed, read where no write lock is needed.
    auto refuse = [&](const std::string& reason) {
        const auto job = Find(id);
        if (!job) {
            ThrowUnknownId();
        }
        throwFor(!job->active, reason);
    };

    std::lock_guard<std::mutex> lock(writeMutex);
    std::optional<SqliteTransaction> transaction;
    try {
        transaction.emplace(Writer());
    } catch (const std::exception& error) {
        refuse(error.what());
    }
    const auto job = FindOn(*writer, id);
    if (!job) {
        ThrowUnknownId();
    }
    const bool enabling = !job->active;
    try {
        SqliteStatement update(*writer, "UPDATE jobs SET active = ?1 WHERE id = ?2 COLLATE BINARY");
        update.Bind(1, std::int64_t{enabling ? 1 : 0}).Bind(2, Utf8(id, "id"));
        update.Step();
        transaction->Commit();
    } catch (const std::exception& error) {
        throwFor(enabling, error.what());
    }
}

SchedulerJobs::SchedulerJobs() : SchedulerJobs(DataFolder::Get()) {}

SchedulerJobs::SchedulerJobs(const std::wstring& dataFolder)
    : SchedulerJobs(dataFolder, defaultBusyTimeoutMilliseconds)
{
}

SchedulerJobs::SchedulerJobs(const std::wstring& dataFolder, int busyTimeoutMilliseconds)
    : database(std::make_unique<SchedulerJobsDatabase>(dataFolder, busyTimeoutMilliseconds))
{
}

SchedulerJobs::~SchedulerJobs() = default;

std::vector<SchedulerJob> SchedulerJobs::GetAllJobs()
{
    return database->LastRead();
}

std::vector<SchedulerJob> SchedulerJobs::ReloadJobs()
{
    return database->ReadAll();
}

void SchedulerJobs::ToggleJob(const std::wstring& id)
{
    if (CannotBeStored(id)) {
        ThrowUnknownId();
    }
    database->Toggle(id);
}

void SchedulerJobs::DeleteJob(const std::wstring& id)
{
    if (!DeleteJobFile(id)) {
        ThrowUnknownId();
    }
}

void SchedulerJobs::CreateJob(SchedulerJob& job)
{
    database->Insert(job);
}

void SchedulerJobs::ModifyJob(const SchedulerJob& job)
{
    if (CannotBeStored(job.id) || !database->Update(job)) {
        ThrowUnknownId();
    }
}

SchedulerJob SchedulerJobs::LoadJob(const std::wstring& id)
{
    auto job = database->Find(id);
    if (!job) {
        ThrowUnknownId();
    }
    return *job;
}

bool SchedulerJobs::CanUpdateJob(const SchedulerJob& job)
{
    return IsJobFileExists(job.id);
}

SchedulerJob SchedulerJobs::GetJobById(const std::wstring& id)
{
    auto job = database->FindInLastRead(id);
    if (!job) {
        ThrowUnknownId();
    }
    return *job;
}

bool SchedulerJobs::DeleteJobFile(const std::wstring& id)
{
    if (CannotBeStored(id)) {
        return false;
    }
    return database->Remove(id);
}

std::string SchedulerJobs::WhyChangesFail()
{
    return database->WhyChangesFail();
}

bool SchedulerJobs::WaitForChangesInProgress()
{
    return database->WaitForChangesInProgress();
}

bool SchedulerJobs::IsJobFileExists(const std::wstring& id)
{
    return database->Find(id).has_value();
}

std::wstring SchedulerJobs::GetScanProfileFromData(const std::wstring& data)
{
    const std::wstring fileName = ScanProfileFileNameFromData(data);
    if (fileName.empty()) {
        return std::wstring();
    }
    return DataFolder::Get() + L"/profiles/" + fileName;
}

}  // namespace Halvex::Utilities
