/*
 * Starts a program as a child process with pipes for its standard streams, and lets a test write
 * to it, read its lines and collect its exit code. Reader threads move output and error into
 * strings under one mutex; ReadLine and Wait sleep on one condition variable until a reader
 * reports more text or the end. A whole run goes as in RunHost: write, close the input, wait, then
 * take what is left of output and error. The free functions at the end prepare arguments for
 * another user and take output apart.
 */
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// Owns fd and closes it at the end. A read of 0 means that every writing end is closed; an error
// other than EINTR ends the reading too. A null ended means that nobody waits for this stream's
// end.
void Drain(int fd, std::mutex& mutex, std::condition_variable& changed, std::string& into, bool* ended)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Taken only after the read, which may block for long; ReadLine could not look at the text
        // meanwhile if the lock were held.
        std::lock_guard<std::mutex> lock(mutex);
        if (n <= 0) {
            if (ended != nullptr) {
                *ended = true;
            }
            changed.notify_all();
            break;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        changed.notify_all();
    }
    ::close(fd);
}

// Waits until the pipe that fd reads holds all it can, or its writer has
// closed it: a writer that meets a full non-blocking pipe then does so for
// certain, however fast the reading would have been.
void AwaitFullOrClosed(int fd)
{
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    for (;;) {
        int held = 0;
        if (capacity <= 0 || ::ioctl(fd, FIONREAD, &held) != 0 || held >= capacity) {
            return;
        }
        // With no events asked for, poll still reports a hang-up or an error. Otherwise it returns
        // 0 after 1 ms, which is the pause between two looks at the pipe.
        pollfd closed{fd, 0, 0};
        if (::poll(&closed, 1, 1) != 0) {
            return;  // POLLHUP, or an error the reading will see
        }
    }
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& args, const Environment& environment,
                         const std::string& binary, Output outputMode, ClosedStreams closed)
{
    // A host that dies must show as a failed write, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the test's ends out of the child. If the child inherited in[1], it would
    // hold its own input open and never see it end. The copies that dup2 makes below do not carry
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Split at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = text.find('=');
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) {
        envText.push_back(name + "=" + value);
    }
    // Pointers are taken only once envText is complete: a later push_back could move the strings
    // and leave the pointers dangling. The same holds for argText and argv.
    std::vector<char*> envp;
    for (auto& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argText = {binary};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // The flag belongs to the open pipe end, which the child's copy shares. The reading end out[0]
    // stays blocking, as Drain needs it.
    if (outputMode == Output::NonBlocking && ::fcntl(out[1], F_SETFL, O_NONBLOCK) != 0) {
        throw std::runtime_error("fcntl failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A stream to be closed is first made open, since closing one that is
    // not open would fail the start.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (closed.input) {
        posix_spawn_file_actions_addclose(&actions, 0);
    }
    if (closed.error) {
        posix_spawn_file_actions_addclose(&actions, 2);
    }
    // Returns the error number instead of setting errno, and takes binary as a path without
    // searching PATH.
    const int spawned = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The child's ends are closed here next, started or not: while the test held out[1] or err[1]
    // itself, the readers would never meet the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
    }
    input = in[1];
    if (closed.input) {
        CloseInput();
    }
    if (outputMode == Output::Unread) {
        unreadOutput = out[0];
        // No reader will ever set this, and without it ReadLine and Wait would sit out their time
        // limits.
        outputEnded = true;
    } else if (outputMode == Output::Gone) {
        ::close(out[0]);
        outputEnded = true;
    } else {
        const bool fillFirst = outputMode == Output::NonBlocking;
        outputReader = std::thread([this, fd = out[0], fillFirst] {
            if (fillFirst) {
                AwaitFullOrClosed(fd);
            }
            Drain(fd, mutex, outputChanged, output, &outputEnded);
        });
    }
    // Error is drained in every mode, so a host whose output is stuck can still report. Threads
    // copy their arguments, hence std::ref for what is shared.
    errorReader = std::thread(Drain, err[0], std::ref(mutex), std::ref(outputChanged), std::ref(errors), nullptr);
}

HostProcess::~HostProcess()
{
    CloseInput();
    // Once exitCode is set the child has been reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (!exitCode) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Joined after the host is gone, since its end closes the pipes and lets the readers finish. A
    // thread still joinable when destroyed would end the test program.
    if (outputReader.joinable()) {
        outputReader.join();
    }
    if (errorReader.joinable()) {
        errorReader.join();
    }
    if (unreadOutput >= 0) {
        ::close(unreadOutput);
    }
}

bool HostProcess::Write(const std::string& bytes, WriteFailure failure)
{
    std::size_t done = 0;
    // A pipe may take only part of the bytes, so the loop goes on from done. Empty bytes give true
    // without a write.
    while (done < bytes.size()) {
        const ssize_t n = ::write(input, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (failure == MustNotClose) {
                ADD_FAILURE() << "writing to the host failed: " << std::strerror(errno);
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void HostProcess::CloseInput()
{
    if (input >= 0) {
        ::close(input);
        // Marks the input as closed, so that a second call, such as the destructor's, cannot close
        // a descriptor that has since been given the same number.
        input = -1;
    }
}

std::optional<std::string> HostProcess::ReadLine(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    const bool ready = outputChanged.wait_for(
        lock, timeout, [this] { return output.find('\n', consumed) != std::string::npos || outputEnded; });
    // With "ab\ncd" unread this gives "ab" and moves consumed by 3. At the end of output "cd" has
    // no line break, so it is not given here but stays for RemainingOutput.
    const auto newline = output.find('\n', consumed);
    if (!ready || newline == std::string::npos) {
        return std::nullopt;
    }
    std::string line = output.substr(consumed, newline - consumed);
    consumed = newline + 1;
    // Lines are handed out by offset; the text read is dropped only now and
    // then, so that a long backlog costs no copy per line.
    if (consumed > 65536 && consumed * 2 > output.size()) {
        output.erase(0, consumed);
        consumed = 0;
    }
    return line;
}

void HostProcess::Signal(int signalNumber)
{
    ::kill(pid, signalNumber);
}

bool HostProcess::OutputPipeFull() const
{
    int queued = 0;
    // In the other modes unreadOutput is -1, fcntl fails and the answer is false. With a capacity
    // of 65536, the pipe counts as full from 61441 bytes.
    const int capacity = ::fcntl(unreadOutput, F_GETPIPE_SZ);
    // Less than a page left: a reply of more than that blocks its writer.
    return capacity > 0 && ::ioctl(unreadOutput, FIONREAD, &queued) == 0 && queued > capacity - 4096;
}

int HostProcess::Wait(std::chrono::milliseconds timeout)
{
    // A child can be reaped only once, so later calls give the code kept from the first.
    if (exitCode) {
        return *exitCode;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the host did not end in time; killed";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A host ended by SIGKILL, which is signal 9, gives 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The pipes close when the host is gone; wait for the readers to see that.
    std::unique_lock<std::mutex> lock(mutex);
    outputChanged.wait_for(lock, std::chrono::seconds(10), [this] { return outputEnded; });
    return *exitCode;
}

std::string HostProcess::RemainingOutput()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Includes a last line without a line break. The buffer is emptied, so a second call does not
    // give the same text again.
    std::string rest = output.substr(consumed);
    output.clear();
    consumed = 0;
    return rest;
}

std::string HostProcess::Errors()
{
    // Joined before the lock is taken: Drain needs the same mutex to finish, and joining with it
    // held would deadlock. Before Wait, this gives only what has come so far.
    if (exitCode && errorReader.joinable()) {
        errorReader.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
}

HostResult RunHost(const std::vector<std::string>& args, const std::string& input,
                   const HostProcess::Environment& environment, const std::string& binary)
{
    HostProcess host(args, environment, binary);
    // Output is drained meanwhile, so a long input cannot leave both sides blocked. A host that
    // ends before taking all of it fails the test.
    host.Write(input);
    host.CloseInput();
    HostResult result;
    result.exitCode = host.Wait();
    result.out = host.RemainingOutput();
    result.err = host.Errors();
    return result;
}

std::string AsNobody(std::vector<std::string>& args)
{
    const std::string user = std::to_string(kNobody);
    // With args {"-x"} the result is --reuid=65534, --regid=65534, --clear-groups, the host's
    // path, -x. Clearing the groups matters because root's supplementary groups could still grant
    // access.
    args.insert(args.begin(), {"--reuid=" + user, "--regid=" + user, "--clear-groups", HOST_BINARY});
    return kSetpriv;
}

boost::property_tree::ptree ParseJsonLine(const std::string& line)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(line);
    try {
        // The tree keeps every value as text, so the number 1 and the string "1" look the same
        // afterwards.
        boost::property_tree::read_json(stream, tree);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not well-formed JSON (" << e.what() << "): " << line.substr(0, 300);
    }
    return tree;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    // "a\n\nb\n" gives "a", "" and "b": an empty line is kept, but the final break adds none.
    // Empty text gives no lines.
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}
