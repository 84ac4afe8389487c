#pragma once

#include <sodium.h>

namespace Halvex::Platform {

// The sealed memory files whose bytes passed the signature check in this
// process, shared by every module's loader table.
//
// The host's table and the plug-in's each check the support libraries they
// take, and both take the same ones: the plug-in's finds them loaded from
// the host's memory files. A check is a function of the sealed bytes, the
// signature and the key alone, so it is not worked out twice: a check that
// passed is remembered with the memory file (kept open here, so that no
// other file can come to have its identity), the signature and the key, and
// a later check of that file with the very same signature and key takes the
// answer. Anything else, a signature file rewritten meanwhile included, is
// checked in full.
//
// The record lives in the program (which exports HalvexCheckedImages_1, see
// halvex_share_checked_images in CMake); a module loaded into a program
// that does not export it keeps a record of its own.
class CheckedImages {
public:
    // Whether the sealed memory file fd passed the check with signature
    // (crypto_sign_BYTES) and key (crypto_sign_PUBLICKEYBYTES).
    static bool Passed(int fd, const unsigned char* signature, const unsigned char* key);
    // Records that it did. A record holds its memory file open as long as
    // the module holding the record is loaded, but only the most recent 64
    // are kept: a process loads a handful of signed libraries, and a check
    // let go is only worked out again.
    static void RecordPassed(int fd, const unsigned char* signature, const unsigned char* key);
};

}  // namespace Halvex::Platform
