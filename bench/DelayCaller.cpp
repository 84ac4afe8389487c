#include "HvTime.h"

// Built twice: linked normally to the system library, and importing it by
// delayed import. The benchmark calls both the same way.
extern "C" __attribute__((visibility("default"))) unsigned HalvexBenchSumHours(
    const Halvex::Utilities::HvTime* times, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += times[i].GetHour();
    }
    return sum;
}
