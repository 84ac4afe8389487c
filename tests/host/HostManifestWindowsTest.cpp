#include "InstallLayout.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// scheduler-host.exe, beside this test's own program.
std::wstring HostProgram()
{
    return Halvex::Host::WidePath(Halvex::Host::ExecutableFolder()) + L"\\" + HOST_PROGRAM_FILE;
}

}  // namespace

// The system reads the manifest as the host starts, and refuses to start a
// program whose manifest it cannot read; longPathAware lets the host take
// paths past 260 characters where the system's policy allows them.
TEST(HostManifest, IsOneTheSystemReadsAndDeclaresLongPathsAware)
{
    const std::wstring host = HostProgram();
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = host.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE activation = CreateActCtxW(&context);
    ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "no manifest the system reads in the host, error "
                                                << GetLastError();
    wchar_t value[16] = {};
    SIZE_T written = 0;
    const BOOL found = QueryActCtxSettingsW(0, activation, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                            L"longPathAware", value, sizeof value / sizeof value[0], &written);
    const DWORD error = GetLastError();
    ReleaseActCtx(activation);
    ASSERT_TRUE(found) << "the manifest does not say longPathAware, error " << error;
    EXPECT_EQ(std::wstring(value), L"true");
}
