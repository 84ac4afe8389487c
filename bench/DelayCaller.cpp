#include "HvTime.h"

// Built twice: linked normally to the system library, and importing it by
// delayed import. The benchmark calls both the same way. The function and
// its loop start on a 64-byte line in both builds, so that the two loops
// lie alike in the cache lines and the instruction fetch, and only the way
// GetHour is reached differs.
extern "C" __attribute__((visibility("default"), aligned(64))) unsigned HalvexBenchSumHours(
    const Halvex::Utilities::HvTime* times, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += times[i].GetHour();
    }
    return sum;
}
