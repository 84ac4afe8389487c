#pragma once

#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Halvex::Bench {

// The floor of a job list: the shortest direct code that writes the same
// document as the plug-in for a bench data folder, against which the
// plug-in's list is measured. It does only the work the answer needs: the
// listed rows through the sqlite3 C API, each job's profile file opened,
// read and closed once with plain system calls, each distinct stored time
// converted once per list, everything appended to a string reserved at the
// size of the last document. Its text is the plug-in's document as UTF-8;
// a test holds the two equal. It reads what bench folders hold (a profile
// path in every row) and is not a general lister.
class JobListFloor {
public:
    explicit JobListFloor(const std::string& dataFolder);
    ~JobListFloor();
    JobListFloor(const JobListFloor&) = delete;
    JobListFloor& operator=(const JobListFloor&) = delete;

    // How the document is laid out: as the plug-in writes it, or compact,
    // as a reply line of `scheduler-host serve` carries it as its payload.
    enum class Layout { Pretty, Compact };

    // The job-list document, UTF-8. Throws std::runtime_error when the
    // store cannot be read.
    std::string List(Layout layout = Layout::Pretty);

private:
    void AppendUtcTime(std::string& out, const char* storedHex);

    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    std::size_t lastSize = 0;
    // Stored time text to UTC text, for one list only.
    std::map<std::string, std::string> utcTimes;
};

}  // namespace Halvex::Bench
