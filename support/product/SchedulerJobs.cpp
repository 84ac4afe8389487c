#include "SchedulerJobs.h"

#include "DataFolder.h"
#include "FileSystem.h"
#include "RandomId.h"
#include "StringUtilities.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Halvex::Utilities {

namespace {

constexpr int defaultBusyTimeoutMilliseconds = 30000;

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

constexpr const char* selectColumns =
    "SELECT id, name, extra_text, data, arguments, category, type, extra_number1, active, days, time, "
    "visible, hidden, scan_profile, extra_number2 FROM jobs ";

// A failure reported by SQLite, with its result code kept for the callers
// that tell a lock from other faults.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int resultCode, const std::string& what) : std::runtime_error(what), code(resultCode) {}
    int code;
};

std::string Utf8(const std::wstring& text, const char* field)
{
    try {
        return StringUtilities::ToUtf8(text);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string("job ") + field + " is not valid text: " + error.what());
    }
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

}  // namespace

class SchedulerJobsDatabase {
public:
    SchedulerJobsDatabase(const std::wstring& dataFolder, int busyTimeoutMilliseconds)
    {
        try {
            const std::string folder = Utf8(dataFolder, "data folder");
            if (folder.empty()) {
                throw std::runtime_error("the data folder is not named");
            }
            // SQLite may read a name that begins with "file:" as a URI.
            path = (folder.front() == '/' ? folder : "./" + folder) + "/jobs.db";
            CreateFolders(folder);
        } catch (const std::exception& error) {
            throw std::runtime_error("cannot open the job database: " + std::string(error.what()));
        }
        const int opened =
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (opened != SQLITE_OK) {
            const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
            sqlite3_close(db);
            throw std::runtime_error("cannot open the job database " + path + ": " + reason);
        }
        try {
            sqlite3_extended_result_codes(db, 1);
            sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
            Execute("PRAGMA journal_mode=WAL", "wal");
            Execute("PRAGMA synchronous=FULL", nullptr);
            Transaction transaction(*this);
            Execute(createSchema, nullptr);
            transaction.Commit();
        } catch (const std::exception& error) {
            sqlite3_close(db);
            throw std::runtime_error("cannot open the job database " + path + ": " + error.what());
        }
    }

    SchedulerJobsDatabase(const SchedulerJobsDatabase&) = delete;
    SchedulerJobsDatabase& operator=(const SchedulerJobsDatabase&) = delete;

    ~SchedulerJobsDatabase()
    {
        // sqlite3_close leaves the connection open while a statement lives.
        selectAll.reset();
        sqlite3_close(db);
    }

    class Statement {
    public:
        Statement(SchedulerJobsDatabase& database, const std::string& sql) : owner(database)
        {
            if (sqlite3_prepare_v2(owner.db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
                SQLITE_OK) {
                owner.Fail("prepare");
            }
        }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        ~Statement() { sqlite3_finalize(statement); }

        Statement& Bind(int index, const std::string& text)
        {
            // The length is given, so text with NUL inside is kept whole.
            Check(sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
            return *this;
        }
        Statement& Bind(int index, std::int64_t value)
        {
            Check(sqlite3_bind_int64(statement, index, value));
            return *this;
        }
        // True while there is a row to read.
        bool Step()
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
        // Back to the start, bindings kept; ends the statement's read of the
        // database, so that no snapshot outlives the call that read it.
        void Reset() { sqlite3_reset(statement); }
        std::wstring Text(int column) const
        {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            const int size = sqlite3_column_bytes(statement, column);
            // The bytes pass through one buffer kept for every column, so
            // that only the decoded text is allocated.
            if (bytes == nullptr) {
                columnBytes.clear();
            } else {
                columnBytes.assign(bytes, static_cast<std::size_t>(size));
            }
            try {
                return StringUtilities::FromUtf8(columnBytes);
            } catch (const std::invalid_argument& error) {
                throw std::runtime_error("the job database " + owner.path + " holds text that is not UTF-8: " +
                                         error.what());
            }
        }
        std::uint32_t Number(int column) const
        {
            const std::int64_t value = sqlite3_column_int64(statement, column);
            if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
                throw std::runtime_error("the job database " + owner.path + " holds a number out of range");
            }
            return static_cast<std::uint32_t>(value);
        }

    private:
        void Check(int result)
        {
            if (result != SQLITE_OK) {
                owner.Fail("bind");
            }
        }
        SchedulerJobsDatabase& owner;
        sqlite3_stmt* statement = nullptr;
        mutable std::string columnBytes;
    };

    // BEGIN IMMEDIATE takes the write lock up front, so a transaction never
    // has to upgrade a read lock (which WAL refuses without waiting).
    class Transaction {
    public:
        explicit Transaction(SchedulerJobsDatabase& database) : owner(database)
        {
            owner.Execute("BEGIN IMMEDIATE", nullptr);
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction()
        {
            if (!committed) {
                sqlite3_exec(owner.db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
        void Commit()
        {
            owner.Execute("COMMIT", nullptr);
            committed = true;
        }

    private:
        SchedulerJobsDatabase& owner;
        bool committed = false;
    };

    void Execute(const char* sql, const char* expected)
    {
        std::string firstValue;
        auto keepFirst = [](void* target, int columns, char** values, char**) -> int {
            auto& text = *static_cast<std::string*>(target);
            if (columns > 0 && values[0] != nullptr && text.empty()) {
                text = values[0];
            }
            return 0;
        };
        if (sqlite3_exec(db, sql, keepFirst, &firstValue, nullptr) != SQLITE_OK) {
            Fail(sql);
        }
        if (expected != nullptr && firstValue != expected) {
            throw std::runtime_error(std::string(sql) + " gave \"" + firstValue + "\"");
        }
    }

    [[noreturn]] void Fail(const std::string& operation)
    {
        throw DatabaseError(sqlite3_extended_errcode(db),
                            "job database " + path + ": " + operation + ": " + sqlite3_errmsg(db));
    }

    static void ReadJob(const Statement& row, SchedulerJob& job)
    {
        job.id = row.Text(0);
        job.name = row.Text(1);
        job.extraText = row.Text(2);
        job.data = row.Text(3);
        job.arguments = row.Text(4);
        job.category = row.Number(5);
        job.type = row.Number(6);
        job.extraNumber1 = row.Number(7);
        job.active = row.Number(8) != 0;
        job.days = row.Number(9);
        job.time = row.Text(10);
        job.visible = row.Number(11) != 0;
        job.hidden = row.Number(12) != 0;
        job.scanProfile = row.Text(13);
        job.extraNumber2 = row.Number(14);
    }

    // Binds the fifteen fields, id last, from index 1 on.
    static void BindFields(Statement& statement, const SchedulerJob& job, const std::string& id)
    {
        statement.Bind(1, Utf8(job.name, "name"))
            .Bind(2, Utf8(job.extraText, "extraText"))
            .Bind(3, Utf8(job.data, "data"))
            .Bind(4, Utf8(job.arguments, "arguments"))
            .Bind(5, std::int64_t{job.category})
            .Bind(6, std::int64_t{job.type})
            .Bind(7, std::int64_t{job.extraNumber1})
            .Bind(8, std::int64_t{job.active ? 1 : 0})
            .Bind(9, std::int64_t{job.days})
            .Bind(10, Utf8(job.time, "time"))
            .Bind(11, std::int64_t{job.visible ? 1 : 0})
            .Bind(12, std::int64_t{job.hidden ? 1 : 0})
            .Bind(13, Utf8(job.scanProfile, "scanProfile"))
            .Bind(14, std::int64_t{job.extraNumber2})
            .Bind(15, id);
    }

    std::optional<SchedulerJob> Find(const std::wstring& id)
    {
        if (CannotBeStored(id)) {
            return std::nullopt;
        }
        Statement select(*this, std::string(selectColumns) + "WHERE id = ?1");
        select.Bind(1, Utf8(id, "id"));
        if (!select.Step()) {
            return std::nullopt;
        }
        std::optional<SchedulerJob> job(std::in_place);
        ReadJob(select, *job);
        return job;
    }

    int Changes() const { return sqlite3_changes(db); }

    // Every job in the order of creation, prepared once per connection.
    Statement& SelectAll()
    {
        if (!selectAll) {
            selectAll = std::make_unique<Statement>(*this, std::string(selectColumns) + "ORDER BY seq");
        }
        return *selectAll;
    }

    std::mutex mutex;  // guards the connection and lastRead
    std::vector<SchedulerJob> lastRead;
    std::string path;

private:
    sqlite3* db = nullptr;
    std::unique_ptr<Statement> selectAll;
};

using Statement = SchedulerJobsDatabase::Statement;
using Transaction = SchedulerJobsDatabase::Transaction;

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
    std::lock_guard<std::mutex> lock(database->mutex);
    return database->lastRead;
}

std::vector<SchedulerJob> SchedulerJobs::ReloadJobs()
{
    std::lock_guard<std::mutex> lock(database->mutex);
    std::vector<SchedulerJob> jobs;
    // The last count is only a guess at the room needed; the rows are read
    // afresh.
    jobs.reserve(database->lastRead.size());
    // One statement reads one snapshot, so a concurrent writer never shows
    // half of its change.
    Statement& select = database->SelectAll();
    struct ResetOnExit {
        Statement& statement;
        ~ResetOnExit() { statement.Reset(); }
    } reset{select};
    while (select.Step()) {
        // SchedulerJob has no move constructor: each job is read in place
        // rather than copied into the vector.
        SchedulerJobsDatabase::ReadJob(select, jobs.emplace_back());
    }
    database->lastRead = jobs;
    return jobs;
}

void SchedulerJobs::ToggleJob(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(database->mutex);
    if (CannotBeStored(id)) {
        ThrowUnknownId();
    }
    auto throwFor = [](bool enabling, const std::string& reason) {
        if (enabling) {
            throw activate_error("cannot enable the job: " + reason);
        }
        throw deactivate_error("cannot disable the job: " + reason);
    };

    std::optional<Transaction> transaction;
    try {
        transaction.emplace(*database);
    } catch (const DatabaseError& error) {
        // The write lock is out of reach, but in WAL mode the job can still
        // be read, which tells the direction that failed.
        const auto job = database->Find(id);
        if (!job) {
            ThrowUnknownId();
        }
        throwFor(!job->active, error.what());
    }
    const auto job = database->Find(id);
    if (!job) {
        ThrowUnknownId();
    }
    const bool enabling = !job->active;
    try {
        Statement update(*database, "UPDATE jobs SET active = ?1 WHERE id = ?2");
        update.Bind(1, std::int64_t{enabling ? 1 : 0}).Bind(2, Utf8(id, "id"));
        update.Step();
        transaction->Commit();
    } catch (const std::exception& error) {
        throwFor(enabling, error.what());
    }
}

void SchedulerJobs::DeleteJob(const std::wstring& id)
{
    if (!DeleteJobFile(id)) {
        ThrowUnknownId();
    }
}

void SchedulerJobs::CreateJob(SchedulerJob& job)
{
    std::lock_guard<std::mutex> lock(database->mutex);
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const std::wstring id = NewRandomId();
        try {
            Transaction transaction(*database);
            Statement insert(*database,
                             "INSERT INTO jobs (name, extra_text, data, arguments, category, type, extra_number1, "
                             "active, days, time, visible, hidden, scan_profile, extra_number2, id) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
            SchedulerJobsDatabase::BindFields(insert, job, Utf8(id, "id"));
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

void SchedulerJobs::ModifyJob(const SchedulerJob& job)
{
    std::lock_guard<std::mutex> lock(database->mutex);
    if (CannotBeStored(job.id)) {
        ThrowUnknownId();
    }
    Transaction transaction(*database);
    Statement update(*database,
                     "UPDATE jobs SET name = ?1, extra_text = ?2, data = ?3, arguments = ?4, category = ?5, "
                     "type = ?6, extra_number1 = ?7, active = ?8, days = ?9, time = ?10, visible = ?11, "
                     "hidden = ?12, scan_profile = ?13, extra_number2 = ?14 WHERE id = ?15");
    SchedulerJobsDatabase::BindFields(update, job, Utf8(job.id, "id"));
    update.Step();
    if (database->Changes() == 0) {
        ThrowUnknownId();
    }
    transaction.Commit();
}

SchedulerJob SchedulerJobs::LoadJob(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(database->mutex);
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
    std::lock_guard<std::mutex> lock(database->mutex);
    for (const auto& job : database->lastRead) {
        if (job.id == id) {
            return job;
        }
    }
    ThrowUnknownId();
}

bool SchedulerJobs::DeleteJobFile(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(database->mutex);
    if (CannotBeStored(id)) {
        return false;
    }
    Transaction transaction(*database);
    Statement remove(*database, "DELETE FROM jobs WHERE id = ?1");
    remove.Bind(1, Utf8(id, "id"));
    remove.Step();
    if (database->Changes() == 0) {
        return false;
    }
    transaction.Commit();
    return true;
}

bool SchedulerJobs::IsJobFileExists(const std::wstring& id)
{
    std::lock_guard<std::mutex> lock(database->mutex);
    return database->Find(id).has_value();
}

std::wstring SchedulerJobs::GetScanProfileFromData(const std::wstring& data)
{
    auto trim = [](const std::wstring& text) {
        const auto first = text.find_first_not_of(L" \t\r");
        if (first == std::wstring::npos) {
            return std::wstring();
        }
        return text.substr(first, text.find_last_not_of(L" \t\r") - first + 1);
    };
    auto isKey = [](const std::wstring& text) {
        static const std::wstring key = L"scanprofile";
        if (text.size() != key.size()) {
            return false;
        }
        for (std::size_t i = 0; i < key.size(); ++i) {
            const wchar_t ch = (text[i] >= L'A' && text[i] <= L'Z') ? static_cast<wchar_t>(text[i] + 32) : text[i];
            if (ch != key[i]) {
                return false;
            }
        }
        return true;
    };

    std::size_t start = 0;
    while (start <= data.size()) {
        const auto end = data.find(L'\n', start);
        const std::wstring line = data.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        const auto equals = line.find(L'=');
        if (equals != std::wstring::npos && isKey(trim(line.substr(0, equals)))) {
            const std::wstring fileName = trim(line.substr(equals + 1));
            if (fileName.empty() || fileName == L"." || fileName == L".." ||
                fileName.find_first_of(std::wstring(L"/\\\0", 3)) != std::wstring::npos) {
                return std::wstring();
            }
            return DataFolder::Get() + L"/profiles/" + fileName;
        }
        if (end == std::wstring::npos) {
            break;
        }
        start = end + 1;
    }
    return std::wstring();
}

}  // namespace Halvex::Utilities
