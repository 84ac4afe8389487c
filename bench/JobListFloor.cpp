/*
 * Writes the job-list document straight from the store's rows to one string, with no JSON tree
 * between. The constructor opens the store read-only and prepares one statement, which each List
 * call steps through to the end and then resets. For each row, fixed text from a separator table
 * alternates with column values, which are escaped or, for times, converted to UTC. List changes
 * the statement, the time cache and the remembered size, so calls on one object must not overlap.
 */
#include "JobListFloor.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace Halvex::Bench {
namespace {

// Indexed by bit number in the stored days mask, bit 0 being sunday: a mask of 34 has bits 1 and 5
// set and lists monday and friday.
const char* const dayNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

void AppendUnicodeEscape(std::string& out, unsigned long unit)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    const char escape[] = {'\\',
                           'u',
                           hexDigits[(unit >> 12) & 0xF],
                           hexDigits[(unit >> 8) & 0xF],
                           hexDigits[(unit >> 4) & 0xF],
                           hexDigits[unit & 0xF]};
    // The array has no terminating null, so its size of six has to be passed.
    out.append(escape, sizeof escape);
}

// The plug-in's string escaping, on UTF-8: printable ASCII and U+0080 to
// U+00FF as they are, the short escapes, every other character as \u
// escapes (a surrogate pair beyond the Basic Multilingual Plane).
void AppendEscaped(std::string& out, const unsigned char* text, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        // A run of characters that need no escape is measured first and copied with one append.
        // 0x7F counts as plain here.
        std::size_t plain = i;
        while (plain < size && text[plain] >= 0x20 && text[plain] < 0x80 && text[plain] != '"' &&
               text[plain] != '\\' && text[plain] != '/') {
            ++plain;
        }
        out.append(reinterpret_cast<const char*>(text + i), plain - i);
        i = plain;
        if (i == size) {
            return;
        }
        const unsigned char c = text[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: AppendUnicodeEscape(out, c);
            }
            ++i;
            continue;
        }
        // SQLite hands back what the store wrote: valid UTF-8.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The shifted mask strips the length marker from the lead byte: 0x1F, 0x0F or 0x07 for
        // two, three or four bytes. C3 A9 thus gives 3, then 3 * 64 + 0x29 = 0xE9, which is copied
        // unescaped.
        unsigned long point = c & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            point = (point << 6) | (text[i + k] & 0x3F);
        }
        if (point <= 0xFF) {
            out.append(reinterpret_cast<const char*>(text + i), length);
        } else if (point > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give D83D and its lower ten DE00.
            AppendUnicodeEscape(out, 0xD800 + ((point - 0x10000) >> 10));
            AppendUnicodeEscape(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            AppendUnicodeEscape(out, point);
        }
        i += length;
    }
}

// Copies the text out at once, because SQLite's pointer lasts only until the statement moves on. A
// NULL column has size 0 and adds nothing.
void AppendColumn(std::string& out, sqlite3_stmt* row, int column)
{
    AppendEscaped(out, sqlite3_column_text(row, column), static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
}

// The "ProfileName" of the profile file's "[ControlCenter]" section, as bench
// folders write it: one open, one read, one close.
void AppendProfileName(std::string& out, const char* path)
{
    char buffer[4096];
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    // One byte is kept back for the terminator that the string searches below need.
    const ssize_t length = ::read(file, buffer, sizeof buffer - 1);
    ::close(file);
    if (length <= 0) {
        return;
    }
    buffer[length] = '\0';
    const char* section = std::strstr(buffer, "[ControlCenter]");
    const char* key = section == nullptr ? nullptr : std::strstr(section, "ProfileName=");
    if (key == nullptr) {
        return;
    }
    const char* value = key + std::strlen("ProfileName=");
    // The name ends at either kind of line break, or at the terminator when it is the last thing
    // in the file.
    AppendEscaped(out, reinterpret_cast<const unsigned char*>(value), std::strcspn(value, "\r\n"));
}

// The fixed text between the values of a document.
struct Separators {
    // Most pieces close the quote of the value before them and open that of the next, so List adds
    // bare values in between.
    const char* open;
    const char* firstJob;
    const char* nextJob;
    const char* name;
    const char* activeTrue;
    const char* activeFalse;
    const char* scanProfile;
    const char* weekly;
    const char* daily;
    const char* firstDay;
    const char* nextDay;
    const char* daysEnd;
    // Stands in for the whole array when no day is set: an empty string, not empty brackets.
    const char* noDaysEnd;
    const char* jobEnd;
    const char* listEnd;
    const char* emptyListEnd;
};

// Filled by position, so the entries here and in the compact table must keep the order of the
// struct's fields.
const Separators prettySeparators = {
    "{\n    \"joblist\": ",
    "[\n        {\n            \"id\": \"",
    ",\n        {\n            \"id\": \"",
    "\",\n            \"name\": \"",
    "\",\n            \"active\": \"true",
    "\",\n            \"active\": \"false",
    "\",\n            \"scanprofile\": \"",
    "\",\n            \"frequency\": {\n                \"type\": \"weekly\",\n                \"days\": ",
    "\",\n            \"frequency\": {\n                \"type\": \"daily\",\n                \"days\": ",
    "[\n                    \"",
    ",\n                    \"",
    "\n                ],\n                \"time\": \"",
    "\"\",\n                \"time\": \"",
    "\"\n            }\n        }",
    "\n    ]\n}\n",
    "\"\"\n}\n",
};

const Separators compactSeparators = {
    "{\"joblist\":",
    "[{\"id\":\"",
    ",{\"id\":\"",
    "\",\"name\":\"",
    "\",\"active\":\"true",
    "\",\"active\":\"false",
    "\",\"scanprofile\":\"",
    "\",\"frequency\":{\"type\":\"weekly\",\"days\":",
    "\",\"frequency\":{\"type\":\"daily\",\"days\":",
    "[\"",
    ",\"",
    "],\"time\":\"",
    "\"\",\"time\":\"",
    "\"}}",
    "]}",
    "\"\"}",
};

}  // namespace

JobListFloor::JobListFloor(const std::string& dataFolder)
{
    if (sqlite3_open_v2((dataFolder + "/jobs.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT id, name, active, scan_profile, type, days, time FROM jobs "
                           "WHERE type IN (1, 2) AND category = 0 AND visible <> 0 AND hidden = 0 ORDER BY seq",
                           -1, &select, nullptr) != SQLITE_OK) {
        // The message belongs to the connection and must be copied before the close. The close is
        // needed here because the destructor does not run when a constructor throws.
        const std::string reason = db == nullptr ? "out of memory" : sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("the floor cannot read the store: " + reason);
    }
}

JobListFloor::~JobListFloor()
{
    // The statement goes first, since sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// Only the time of day of the stored value counts; its date is dropped. For 270,000,000,000 ticks,
// the division gives 27,000 seconds, which is 07:30 local time.
void JobListFloor::AppendUtcTime(std::string& out, const char* storedHex)
{
    auto found = utcTimes.find(storedHex);
    if (found == utcTimes.end()) {
        const unsigned long long ticks = std::strtoull(storedHex, nullptr, 16);
        const unsigned long long secondOfDay = ticks / 10000000ULL % 86400ULL;
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        // Today, or on the day a clock change skips the time, the next day
        // that shows it, else the day before; where none does, today's.
        std::time_t utc = 0;
        for (const int shift : {0, 1, -1, 0}) {
            // Each try starts from a fresh copy because mktime rewrites its argument. It also
            // carries a day past the month's end into the next month.
            std::tm local = today;
            local.tm_mday += shift;
            local.tm_hour = static_cast<int>(secondOfDay / 3600);
            local.tm_min = static_cast<int>(secondOfDay / 60 % 60);
            local.tm_sec = static_cast<int>(secondOfDay % 60);
            local.tm_isdst = -1;
            utc = std::mktime(&local);
            std::tm back{};
            localtime_r(&utc, &back);
            // A skipped time such as 02:30 comes back from mktime as another hour, so the
            // comparison fails and the next shift is tried.
            if (back.tm_hour * 3600 + back.tm_min * 60 + back.tm_sec == static_cast<int>(secondOfDay)) {
                break;
            }
        }
        std::tm parts{};
        gmtime_r(&utc, &parts);
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", parts.tm_year + 1900,
                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
        found = utcTimes.emplace(storedHex, text).first;
    }
    out += found->second;
}

std::string JobListFloor::List(Layout layout)
{
    const Separators& text = layout == Layout::Pretty ? prettySeparators : compactSeparators;
    // The texts hold a date counted from today, so entries kept from an earlier call could show a
    // past day.
    utcTimes.clear();
    std::string out;
    out.reserve(lastSize);
    out += text.open;
    bool any = false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        out += any ? text.nextJob : text.firstJob;
        any = true;
        AppendColumn(out, select, 0);
        out += text.name;
        AppendColumn(out, select, 1);
        out += sqlite3_column_int(select, 2) != 0 ? text.activeTrue : text.activeFalse;
        out += text.scanProfile;
        AppendProfileName(out, reinterpret_cast<const char*>(sqlite3_column_text(select, 3)));
        // The query admits only types 1 and 2, so whatever is not 2 here is 1.
        out += sqlite3_column_int(select, 4) == 2 ? text.weekly : text.daily;
        const auto days = static_cast<unsigned>(sqlite3_column_int64(select, 5));
        bool anyDay = false;
        for (int i = 0; i < 7; ++i) {
            if ((days & (1u << i)) != 0) {
                out += anyDay ? text.nextDay : text.firstDay;
                out += dayNames[i];
                out += '"';
                anyDay = true;
            }
        }
        out += anyDay ? text.daysEnd : text.noDaysEnd;
        AppendUtcTime(out, reinterpret_cast<const char*>(sqlite3_column_text(select, 6)));
        out += text.jobEnd;
    }
    // Done before the check, so that the statement is ready for another List even after a failed
    // step.
    sqlite3_reset(select);
    if (rc != SQLITE_DONE) {
        throw std::runtime_error(std::string("the floor cannot read the store: ") + sqlite3_errmsg(db));
    }
    out += any ? text.listEnd : text.emptyListEnd;
    lastSize = out.size();
    return out;
}

}  // namespace Halvex::Bench
