#include "PasswordInput.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A process that holds a password may not be dumped: a core file would
// hold it. Run in a child, since the change lasts for the process's life.
TEST(PasswordInput, ReadingAPasswordMakesTheProcessNonDumpable)
{
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) {
        GTEST_SKIP() << "this test process is not dumpable to begin with";
    }
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const std::string typed = "s3cret\n";
    ASSERT_EQ(::write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(in[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        int code = 3;
        try {
            const auto password = Halvex::Host::PasswordInput(true).Read(L"");
            code = password.Text() != L"s3cret" ? 2 : ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1;
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(in[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still dumpable, 2: wrong password read, 3: the read failed";
}

}  // namespace
