/*
 * Picks a failure's wording by the exception's run-time type.
 */
#include "FailureText.h"

#include "Exception.h"
#include "LoadFailure.h"
#include "TextSafety.h"

namespace Halvex::Host {

std::wstring FailureText(const std::exception& error)
{
    // Cast by pointer, so a mismatch gives null instead of throwing std::bad_cast.
    if (const auto* loading = dynamic_cast<const Utilities::Exception*>(&error)) {
        return DescribeLoadFailure(*loading);
    }
    return WideFromSystem(error.what());
}

}  // namespace Halvex::Host
