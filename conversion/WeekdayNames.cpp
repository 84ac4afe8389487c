/*
 * Supplies the weekday spellings used to write and match job JSON.
 */
#include "WeekdayNames.h"

const std::array<std::wstring, 7> WeekdayNames = {
    L"sunday", L"monday", L"tuesday", L"wednesday", L"thursday", L"friday", L"saturday",
};
