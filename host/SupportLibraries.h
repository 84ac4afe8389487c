#pragma once

namespace Halvex::Host {

// Loads both support libraries, checked, from the plug-in's folder (the
// system library, then the product library that needs it) and points this
// program's delayed imports at that folder, so that nothing of theirs runs
// unchecked and the environment cannot choose them. Call it first in main,
// before anything that could reach a support library. On a refusal writes
// one line to stderr, naming the file and the reason, with no support-library
// code (the libraries may be the ones refused), and returns false; the
// libraries stay loaded for the life of the process otherwise.
bool LoadSupportLibraries();

}  // namespace Halvex::Host
