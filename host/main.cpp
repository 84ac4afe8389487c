#include "CommandTable.h"
#include "HostPlatform.h"
#include "LineWriter.h"
#include "PluginLoader.h"
#include "TextSafety.h"

#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace Halvex::Host;
    // Before anything opens a descriptor that could take the place of a
    // closed standard one.
    if (!OpenClosedStandardDescriptors()) {
        return 1;
    }
    // Before any code of the support libraries runs, and after the standard
    // descriptors are in place: the libraries' files stay open for good.
    if (!LoadSupportLibraries()) {
        return 1;
    }
    try {
        return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        ReportError(WideFromSystem(e.what()));
        return 1;
    }
}
