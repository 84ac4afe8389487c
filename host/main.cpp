#include "CommandTable.h"
#include "FailureText.h"
#include "HostPlatform.h"
#include "LineWriter.h"
#include "SupportLibraries.h"

#include <exception>
#include <string>

int main(int argc, char** argv)
{
    using namespace Halvex::Host;
    // Before anything opens a descriptor that could take the place of a
    // closed standard one.
    if (!OpenClosedStandardDescriptors()) {
        return 1;
    }
    UseStandardStreamsAsBytes();
    // Before any code of the support libraries runs, and after the standard
    // descriptors are in place: the libraries' files stay open for good.
    if (!LoadSupportLibraries()) {
        return 1;
    }
    try {
        return RunCommandLine(CommandLineArguments(argc, argv));
    } catch (const std::exception& e) {
        ReportError(FailureText(e));
        return 1;
    }
}
