#pragma once

// The file names of the signed set: every library the build signs. A library
// loaded with LOAD_LIBRARY_REQUIRE_SIGNED_TARGET takes those it needs of this
// set from its own folder only, never from the loader's search path. The
// build generates the definition; null ends the list.
extern "C" __attribute__((visibility("hidden"))) const char* const HalvexSignedLibraries[];
