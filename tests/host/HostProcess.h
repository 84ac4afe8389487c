#pragma once

#include "TempFolder.h"

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// Standard streams a HostProcess starts without: closed, not piped.
struct ClosedStreams {
    bool input = false;
    bool error = false;
};

// The real scheduler-host, run with pipes on its standard input, output
// and error. Output and error are drained by threads of their own, so the
// host never blocks on a full pipe while the test writes.
class HostProcess {
public:
    // Changes to the environment: a value sets the variable, nullopt removes it.
    using Environment = std::map<std::string, std::optional<std::string>>;

    // Unread: standard output goes to a pipe that nobody reads, as for a
    // client that stopped reading; ReadLine then has nothing to give.
    // NonBlocking: through a pipe that the host finds non-blocking, as some
    // clients hand it, drained once it is full (or closed), so that the host
    // meets it full. Gone: a pipe whose reader has closed it, as
    // for a client that went away.
    enum class Output { Drained, Unread, NonBlocking, Gone };

    HostProcess(const std::vector<std::string>& args, const Environment& environment = {},
                const std::string& binary = HOST_BINARY, Output outputMode = Output::Drained, ClosedStreams closed = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    enum WriteFailure { MustNotClose, MayClose };
    // Writes all of bytes to the host's standard input; false when the host
    // went away meanwhile, which fails the test unless MayClose is given.
    // Safe from several threads; a write of at most PIPE_BUF bytes reaches
    // the host whole.
    bool Write(const std::string& bytes, WriteFailure failure = MustNotClose);
    void CloseInput();
    // The next line of standard output, without its line break; nullopt at
    // end of output or when none comes within timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    void Signal(int signalNumber);
    pid_t Pid() const { return pid; }
    // With Output::Unread: whether less than a page is left in the output
    // pipe, so that the host's next write of a longer line blocks.
    bool OutputPipeFull() const;
    // The exit code, or 128 + the signal that ended the host. A host still
    // running after timeout is killed and the test fails.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // All standard output not yet read by ReadLine (call after Wait).
    std::string RemainingOutput();
    // All standard error (complete after Wait).
    std::string Errors();

private:
    pid_t pid = -1;
    int input = -1;
    int unreadOutput = -1;
    std::thread outputReader;
    std::thread errorReader;
    std::mutex mutex;
    std::condition_variable outputChanged;
    std::string output;
    std::size_t consumed = 0;  // bytes of output that ReadLine has handed out
    bool outputEnded = false;
    std::string errors;
    std::optional<int> exitCode;
};

struct HostResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the host (or binary, given args after its name) to its end with
// input on its standard input.
HostResult RunHost(const std::vector<std::string>& args, const std::string& input = "",
                   const HostProcess::Environment& environment = {}, const std::string& binary = HOST_BINARY);

// As root, who may read and write anything, a test of access rights runs
// the host as the user nobody, through kSetpriv.
constexpr uid_t kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Puts before args, the host's, what makes kSetpriv run the host as
// kNobody; gives kSetpriv, the binary to run with them.
std::string AsNobody(std::vector<std::string>& args);

// A JSON line read into a tree; fails the test (and gives an empty tree)
// when it is not well-formed JSON.
boost::property_tree::ptree ParseJsonLine(const std::string& line);

// The lines of text, without line breaks.
std::vector<std::string> SplitLines(const std::string& text);
