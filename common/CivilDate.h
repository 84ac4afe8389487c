#pragma once

namespace Halvex {

// A date of the proleptic Gregorian calendar, and its neighbours: what the
// listing and the client need to try a time of day on the day after or
// before when a clock change skips it.
struct CivilDate {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
};

inline bool IsLeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

inline CivilDate NextDay(CivilDate date)
{
    if (++date.day > DaysInMonth(date.year, date.month)) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    }
    return date;
}

inline CivilDate PreviousDay(CivilDate date)
{
    if (--date.day == 0) {
        if (--date.month == 0) {
            date.month = 12;
            --date.year;
        }
        date.day = DaysInMonth(date.year, date.month);
    }
    return date;
}

}  // namespace Halvex
