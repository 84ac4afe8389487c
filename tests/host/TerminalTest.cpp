// The password asked for on a terminal: the host run on a pseudo-terminal,
// the test typing at the other end as a person would.

#include "HostProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

// The host on the slave side of a new pseudo-terminal, which is its
// controlling terminal and its standard input, output and error.
class TerminalHost {
public:
    // columns: the width the terminal reports, 0 for none.
    explicit TerminalHost(const std::vector<std::string>& args, unsigned short columns = 0)
    {
        // O_CLOEXEC keeps the master out of the host after execv, and O_NOCTTY keeps the terminal
        // from becoming the test process's own controlling terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        // Set before the fork, so the host finds the width in place however early it asks.
        if (columns != 0) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = columns;
            EXPECT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
        }
        const std::string slaveName = ::ptsname(master);
        // Kept open here so the terminal's settings can still be read once
        // the host has gone.
        slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

        // The pointers below point into these strings, so argv must not change or go out of scope
        // before execv has run.
        std::vector<std::string> argv = {HOST_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (auto& arg : argv) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);

        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            const int terminal = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
            // _exit skips the exit handlers and stdio buffers copied from the test process. The
            // codes 126 and 127 differ from the 0 and 1 the tests expect, so a host that failed to
            // start isn't taken for one that refused a command.
            if (terminal < 0) {
                ::_exit(126);
            }
            ::dup2(terminal, STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            ::dup2(terminal, STDERR_FILENO);
            ::setenv("TZ", "UTC", 1);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
    }

    // A set status means the child was already reaped and its pid may belong to another process by
    // now, so the kill is for a host still unreaped, as when a failed ASSERT leaves a test before
    // Wait.
    ~TerminalHost()
    {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (slave >= 0) {
            ::close(slave);
        }
        if (master >= 0) {
            ::close(master);
        }
    }

    // A copy would close the same descriptors and kill the same child a second time.
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    // Reads what the host shows until text appears; false after 30 s without.
    bool WaitFor(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The search begins at seen, so text matched once can't satisfy a later wait. With
        // "Password: " at offset 0, seen becomes 10, and a second wait for it needs the host to
        // print it again.
        while (screen.find(text, seen) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // The short timeout brings the loop back to its deadline check about ten times a
            // second while the host is silent.
            ReadSome(100);
        }
        seen = screen.find(text, seen) + text.size();
        return true;
    }

    // The keys pass through the terminal's line handling as real typing does: "\n" ends a line,
    // and control bytes act as signals or end of input. The ASSERT ends just this method on
    // failure; the calling test runs on.
    void Type(const std::string& keys)
    {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Waits for the host to end and takes in all it showed; the raw wait status.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Once status is set the loop is skipped, so a second call returns the stored result
        // instead of waiting for a pid that is already reaped.
        while (!status) {
            int raw = 0;
            const pid_t done = ::waitpid(pid, &raw, WNOHANG);
            if (done == pid) {
                status = raw;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the host did not end";
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &raw, 0);
                // The status now records death by SIGKILL, which ExitCode turns into -1.
                status = raw;
                break;
            }
            // Reading has to go on during the wait: the terminal's buffer is limited, and a host
            // that filled it would block in its write and never end.
            ReadSome(20);
        }
        // Output written just before the exit may still be queued, so it is drained without
        // waiting until a read brings nothing.
        while (ReadSome(0)) {
        }
        return *status;
    }

    pid_t Pid() const { return pid; }
    const std::string& Screen() const { return screen; }

    // Whether the terminal echoes what is typed.
    bool Echoes() const
    {
        // The settings belong to the terminal, not to a process or descriptor, so the test's own
        // slave descriptor shows what the host changed. If the call fails, the zeroed flags read
        // as no echo.
        termios settings{};
        EXPECT_EQ(::tcgetattr(slave, &settings), 0);
        return (settings.c_lflag & ECHO) != 0;
    }

private:
    // Makes one poll and at most one read, appending up to 4096 bytes to screen. False covers a
    // timeout, an error and end of input alike, so callers learn just whether something arrived.
    bool ReadSome(int timeoutMilliseconds)
    {
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMilliseconds) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        screen.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // The -1 values let the destructor tell what was obtained when the constructor returns early.
    int master = -1;
    int slave = -1;
    pid_t pid = -1;
    // Empty until the host has been reaped; Wait and the destructor both depend on that.
    std::optional<int> status;
    std::string screen;
    // Offset in screen just past the last text WaitFor matched.
    std::size_t seen = 0;
};

// A host killed by a signal gives -1, which no exit code can equal, as those lie in 0 to 255.
int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fixture is built anew for each test, and the hosts within a test share its data folder, so a
// password or job stored by one command is there for the next.
class Terminal : public testing::Test {
protected:
    // One command run on a terminal, answering each prompt in turn.
    std::string Answer(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& prompts, int expectedExit,
                       unsigned short columns = 0)
    {
        std::vector<std::string> all = {"--data", data.Path()};
        all.insert(all.end(), args.begin(), args.end());
        TerminalHost host(all, columns);
        // An answer is typed after its prompt has shown, because keys sent earlier could be echoed
        // before the host turns echo off. A missing prompt is recorded as a failure, but the
        // answer is still typed.
        for (const auto& [prompt, answer] : prompts) {
            EXPECT_TRUE(host.WaitFor(prompt)) << "no prompt \"" << prompt << "\"; the screen:\n" << host.Screen();
            host.Type(answer + "\n");
        }
        EXPECT_EQ(ExitCode(host.Wait()), expectedExit) << host.Screen();
        EXPECT_TRUE(host.Echoes()) << "the terminal is left without echo";
        // Returned as a copy, since the host and its screen are destroyed here.
        return host.Screen();
    }

    TempFolder data;
};

TEST_F(Terminal, PasswordsAreTypedWithoutEchoAndGuardTheChanges)
{
    std::string screen = Answer({"set-password"},
                                {{"New password (empty to switch the protection off): ", "Tr0ub4dor"},
                                 {"New password again: ", "Tr0ub4dor"}},
                                0);
    EXPECT_THAT(screen, HasSubstr("Password set"));
    EXPECT_THAT(screen, Not(HasSubstr("Tr0ub4dor"))) << "a typed password was echoed";

    const std::vector<std::string> create = {"create", "--name", "Typed", "--profile", "Full scan",
                                             "--daily", "--time", "06:00"};
    // A single wrong answer must end the command with 1; if the host asked again, Wait would run
    // to its deadline.
    screen = Answer(create, {{"Password: ", "guess"}}, 1);
    EXPECT_THAT(screen, HasSubstr("Wrong password"));
    EXPECT_THAT(screen, Not(HasSubstr("guess")));

    screen = Answer(create, {{"Password: ", "Tr0ub4dor"}}, 0);
    EXPECT_THAT(screen, HasSubstr("Created scheduled scan "));
    EXPECT_THAT(screen, Not(HasSubstr("Tr0ub4dor")));

    const HostResult list = RunHost({"--data", data.Path(), "list"});
    EXPECT_THAT(list.out, HasSubstr("Typed"));
}

// Ctrl-C and Ctrl-\ at the prompt each end the host, and the person is left
// with a terminal that echoes.
TEST_F(Terminal, InterruptingThePromptGivesTheEchoBack)
{
    Answer({"set-password"}, {{"New password (empty to switch the protection off): ", "k3y"}, {"again: ", "k3y"}}, 0);

    // These bytes are the terminal's usual interrupt and quit characters. The terminal itself
    // turns them into signals, provided the prompt leaves signal keys enabled while echo is off.
    const struct {
        const char* name;
        const char* key;
        int signal;
    } cases[] = {
        {"Ctrl-C", "\x03", SIGINT},
        {"Ctrl-\\", "\x1c", SIGQUIT},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--data", data.Path(), "create", "--name", "Never", "--profile",
                                         "Full scan", "--daily", "--time", "06:00"};
        TerminalHost host(args);
        ASSERT_TRUE(host.WaitFor("Password: ")) << host.Screen();
        // Checked as soon as the prompt is seen, so the host has to turn echo off before it writes
        // the prompt.
        EXPECT_FALSE(host.Echoes()) << "echo is off while the password is typed";
        host.Type(std::string("k3") + row.key);  // halfway through the password
        const int status = host.Wait();
        // The host must die of the signal itself; restoring the echo and then exiting with a code
        // of its own would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << host.Screen();
        EXPECT_TRUE(host.Echoes()) << row.name << " at the prompt left the terminal without echo";
        EXPECT_THAT(host.Screen(), Not(HasSubstr("k3")));
        EXPECT_THAT(RunHost({"--data", data.Path(), "list"}).out, Not(HasSubstr("Never")));
    }
}

// Ctrl-D at the prompt ends the input: the command is refused, and its
// refusal starts a line of its own rather than following the prompt.
TEST_F(Terminal, EndingTheInputAtThePromptRefusesOnALineOfItsOwn)
{
    Answer({"set-password"}, {{"New password (empty to switch the protection off): ", "k3y"}, {"again: ", "k3y"}}, 0);
    TerminalHost host({"--data", data.Path(), "create", "--name", "Never", "--profile", "Full scan", "--daily",
                       "--time", "06:00"});
    ASSERT_TRUE(host.WaitFor("Password: ")) << host.Screen();
    // On an empty line Ctrl-D makes the read return zero bytes, which means end of input. After
    // other characters it would just hand those over.
    host.Type("\x04");
    EXPECT_EQ(ExitCode(host.Wait()), 1) << host.Screen();
    EXPECT_TRUE(host.Echoes());
    const std::string& screen = host.Screen();
    const std::size_t prompt = screen.rfind("Password: ");
    ASSERT_NE(prompt, std::string::npos) << screen;
    // The terminal shows a written "\n" as "\r\n".
    EXPECT_THAT(screen.substr(prompt), testing::StartsWith("Password: \r\nscheduler-host: ")) << screen;
    EXPECT_THAT(RunHost({"--data", data.Path(), "list"}).out, Not(HasSubstr("Never")));
}

// No password is set here, so the question is the only prompt. The job is named once in different
// letter case and once by the first 8 characters of its id.
TEST_F(Terminal, DeleteAsksOnATerminalAndOnlyYesDeletes)
{
    const HostResult created = RunHost({"--data", data.Path(), "create", "--quiet", "--name", "Keep me", "--profile",
                                        "Full scan", "--daily", "--time", "06:00"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // The id is the first 36 characters of the quiet output; whatever follows, such as a line end,
    // is left off.
    const std::string id = created.out.substr(0, 36);
    const std::string question = "Delete scheduled scan " + id + " \"Keep me\"? [y/N] ";
    // The empty answer is a bare Enter and must count as no; "yess" shows that a leading y isn't
    // enough.
    for (const char* no : {"n", "", "yess"}) {
        const std::string screen = Answer({"delete", "keep ME"}, {{question, no}}, 1);
        EXPECT_THAT(screen, HasSubstr("nothing was deleted")) << no;
        EXPECT_THAT(RunHost({"--data", data.Path(), "list"}).out, HasSubstr("Keep me")) << no;
    }
    const std::string screen = Answer({"delete", id.substr(0, 8)}, {{question, "Y"}}, 0);
    EXPECT_THAT(screen, HasSubstr("Deleted scheduled scan " + id));
    EXPECT_THAT(RunHost({"--data", data.Path(), "list"}).out, HasSubstr("No scheduled scans"));
}

// Another program may delete the job between the lookup and the change;
// the plug-in then refuses with its fixed text alone, and the client says
// what happened. Each command waits at its first prompt, which comes after
// the lookup, while a second host deletes the job.
TEST_F(Terminal, AJobDeletedByAnotherProgramAfterTheLookupIsSaidToBeGone)
{
    Answer({"set-password"}, {{"New password (empty to switch the protection off): ", "k3y"}, {"again: ", "k3y"}}, 0);
    const struct {
        std::vector<std::string> args;  // the job's id goes after the command
        const char* name;
        std::vector<std::pair<std::string, std::string>> prompts;  // the first names the job for delete
        const char* refusal;
        const char* shown;  // the job as the line names it
    } cases[] = {
        {{"delete"}, "Gone before the delete", {{"? [y/N] ", "y"}, {"Password: ", "k3y"}}, "Cannot delete job",
         "\"Gone before the delete\""},
        {{"delete"}, "", {{"? [y/N] ", "y"}, {"Password: ", "k3y"}}, "Cannot delete job", "(no name)"},
        {{"toggle"}, "Gone before the toggle", {{"Password: ", "k3y"}}, "Cannot toggle job",
         "\"Gone before the toggle\""},
        {{"modify", "--name", "Renamed"}, "Gone before the change", {{"Password: ", "k3y"}}, "Cannot modify job",
         "\"Gone before the change\""},
    };
    // The rows share one data folder, so each must leave it empty: the next row expects exactly
    // one job in the list and takes its id from there.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.args[0] + " of \"" + row.name + "\"");
        // The name is pasted into the JSON unescaped, so names in the table must hold no quotes or
        // backslashes.
        const HostResult created = RunHost({"--data", data.Path(), "serve"},
                                           std::string("{\"command\":\"scheduler.createjob\",\"auth\":{\"password\":"
                                                       "\"k3y\"},\"payload\":{\"name\":\"") +
                                               row.name +
                                               "\",\"scanprofile\":\"Full scan\",\"active\":\"true\",\"frequency\":"
                                               "{\"type\":\"daily\",\"time\":\"2024-01-01T06:00:00.000Z\"}}}\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
        const HostResult listed = RunHost({"--data", data.Path(), "list", "--json"});
        const auto jobs = ParseJsonLine(listed.out);
        ASSERT_EQ(jobs.size(), 1u) << listed.out;
        const std::string id = jobs.begin()->second.get("id", "");

        std::vector<std::string> args = {"--data", data.Path(), row.args[0], id};
        // Puts the id between the command and its options, as in modify, id, --name, Renamed.
        args.insert(args.end(), row.args.begin() + 1, row.args.end());
        TerminalHost host(args);
        ASSERT_TRUE(host.WaitFor(row.prompts.front().first)) << host.Screen();
        // With --yes and the password on standard input, this second host needs no answers while
        // the first one waits.
        const HostResult deleted = RunHost({"--data", data.Path(), "delete", id, "--yes", "--password-stdin"}, "k3y\n");
        ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
        // The first prompt was already matched before the deletion, and WaitFor has moved past it,
        // so waiting begins with the second.
        for (std::size_t i = 0; i < row.prompts.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(host.WaitFor(row.prompts[i].first)) << host.Screen();
            }
            host.Type(row.prompts[i].second + "\n");
        }
        EXPECT_EQ(ExitCode(host.Wait()), 1) << host.Screen();
        EXPECT_THAT(host.Screen(), HasSubstr(std::string(row.refusal) + ": the scheduled scan " + id + " " + row.shown +
                                             " was deleted meanwhile by another program\r\n"));
        // The table holds just the tail of the question because the id is known only at run time;
        // the whole question is checked here.
        if (row.args[0] == "delete") {
            EXPECT_THAT(host.Screen(), HasSubstr("Delete scheduled scan " + id + " " + row.shown + "? [y/N] "));
        }
        EXPECT_THAT(RunHost({"--data", data.Path(), "list"}).out, HasSubstr("No scheduled scans"));
    }
}

TEST_F(Terminal, TheTableFitsTheTerminalsWidth)
{
    // The first name alone takes 55 of the 60 columns used below, too many to leave room for the
    // rest of the row.
    for (const char* name : {"A name long enough to need cutting on a narrow terminal", "Short"}) {
        const HostResult created = RunHost(
            {"--data", data.Path(), "create", "--name", name, "--profile", "Full scan", "--weekly", "mon-fri", "--time", "06:00"});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    const std::string screen = Answer({"list"}, {}, 0, 60);
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start < screen.size()) {
        std::size_t end = screen.find('\n', start);
        // A last line without a line end runs to the end of the screen; start then lands past the
        // end and stops the loop.
        end = end == std::string::npos ? screen.size() : end;
        std::string line = screen.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::size_t cells = 0;
        for (const char ch : line) {
            // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The
            // ellipsis E2 80 A6 counts as 1: E2 & C0 is C0, while the other two give 80. This
            // takes each character as one cell wide.
            cells += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
        }
        EXPECT_LE(cells, 60u) << line;
        lines += line.empty() ? 0 : 1;
        start = end + 1;
    }
    // Two jobs may add only one line beyond their own, so a long name has to be cut, with the
    // ellipsis checked next, and not wrapped.
    EXPECT_EQ(lines, 3u) << screen;
    EXPECT_THAT(screen, HasSubstr("\xE2\x80\xA6"));
}

}  // namespace
