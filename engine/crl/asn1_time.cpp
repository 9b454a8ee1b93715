/*
 * Converts ASN.1 UTCTime and GeneralizedTime strings into seconds since 1970 UTC. Each field is
 * read as a fixed count of ASCII digits at a fixed offset and checked against the real calendar,
 * including leap years. The date becomes a day count, and the time and any UTC offset are then
 * added or subtracted. Any deviation from the accepted layouts yields nothing rather than a
 * partial result.
 */
#include "engine/crl/asn1_time.h"

#include <string_view>

namespace engine {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    // The year is counted from March, so that a leap day falls at the end of it. For 2000-03-01:
    // era 5, year_of_era 0, day_of_year 0, giving 5 * 146097 - 719468 = 11017, which is 10957 days
    // to 2000-01-01 plus 31 + 29.
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 first makes the division round toward minus infinity, so negative years land
    // in the right 400-year era.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // Month 3 maps to 0 and month 2 maps to 11. (153 * m + 2) / 5 gives the days before the start
    // of that March-based month.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool IsLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Valid only for months 1 to 12. CalendarSeconds checks the month range before calling this,
    // and its || stops evaluation first.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads `width` decimal digits at `text[pos]`.
bool Digits(std::string_view text, size_t pos, size_t width, int* out) {
    // A text too short for the field fails here, before any index is read.
    if (pos + width > text.size())
        return false;
    int value = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
}

// Month, day, hour, minute and second fields starting at `pos`, checked against the calendar.
std::optional<int64_t> CalendarSeconds(std::string_view text, size_t pos, int64_t year) {
    // Seconds are required, so a UTCTime without them (for example, ten digits and "Z") fails at
    // the seconds field.
    int month, day, hour, minute, second;
    if (!Digits(text, pos, 2, &month) || !Digits(text, pos + 2, 2, &day) ||
        !Digits(text, pos + 4, 2, &hour) || !Digits(text, pos + 6, 2, &minute) ||
        !Digits(text, pos + 8, 2, &second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::string_view Text(const ASN1_STRING* s) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
            static_cast<size_t>(ASN1_STRING_length(s))};
}

}  // namespace

std::optional<int64_t> ASN1_UTCTIME_get(const ASN1_UTCTIME* time) {
    if (!time)
        return std::nullopt;
    const std::string_view text = Text(time);
    int yy;
    if (!Digits(text, 0, 2, &yy))
        return std::nullopt;
    // For example, "49" is read as 2049 and "50" as 1950.
    const int64_t year = yy >= 50 ? 1900 + yy : 2000 + yy;
    std::optional<int64_t> seconds = CalendarSeconds(text, 2, year);
    if (!seconds)
        return std::nullopt;
    // Exactly 13 characters ending in "Z" is UTC as written. Anything else must be the
    // 17-character offset form.
    if (text.size() == 13 && text[12] == 'Z')
        return seconds;
    int hh, mm;
    if (text.size() != 17 || (text[12] != '+' && text[12] != '-') || !Digits(text, 13, 2, &hh) ||
        !Digits(text, 15, 2, &mm) || hh > 23 || mm > 59)
        return std::nullopt;
    // The offset is how far local time runs ahead of UTC, so "+" is subtracted. For example,
    // 000101000000+0100 gives 1999-12-31 23:00:00 UTC.
    const int64_t offset = (hh * 60 + mm) * 60;
    return text[12] == '+' ? *seconds - offset : *seconds + offset;
}

std::optional<int64_t> ASN1_GENERALIZEDTIME_get(const ASN1_GENERALIZEDTIME* time) {
    if (!time)
        return std::nullopt;
    const std::string_view text = Text(time);
    int year;
    // Only the exact 15-character form is accepted: no fractional seconds and no offset. Any
    // four-digit year, from 0000 to 9999, passes to the calendar check.
    if (text.size() != 15 || text[14] != 'Z' || !Digits(text, 0, 4, &year))
        return std::nullopt;
    return CalendarSeconds(text, 4, year);
}

}  // namespace engine
