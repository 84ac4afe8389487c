#include "InstallLayout.h"

#ifndef HALVEX_PLUGIN_DIR_FROM_BIN
#define HALVEX_PLUGIN_DIR_FROM_BIN "../lib/halvex-scheduler"
#endif
#ifndef HALVEX_BUILT_PLUGIN_DIR_FROM_BIN
#define HALVEX_BUILT_PLUGIN_DIR_FROM_BIN "../lib"
#endif
#ifndef HALVEX_PLUGIN_LIBRARY_FILE
#define HALVEX_PLUGIN_LIBRARY_FILE "libSchedulerPlugin.so"
#endif

namespace Halvex::Host {

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.find_last_of("/\\") + 1);
}

std::string PluginLibraryPath()
{
    const std::string bin = ExecutableFolder();
    // The installed layout where its folder exists; a build tree keeps every
    // library in one folder (<build>/lib; on Windows beside the programs). Chosen by folder, not by file, so that a missing
    // plug-in is reported where it should be and its support libraries are
    // never sought elsewhere.
    const std::string installed = bin + "/" + HALVEX_PLUGIN_DIR_FROM_BIN + "/" + HALVEX_PLUGIN_LIBRARY_FILE;
    const std::string built = bin + "/" HALVEX_BUILT_PLUGIN_DIR_FROM_BIN "/" + HALVEX_PLUGIN_LIBRARY_FILE;
    return ShownPath(PathExists(FolderOf(installed)) || !PathExists(FolderOf(built)) ? installed : built);
}

}  // namespace Halvex::Host
