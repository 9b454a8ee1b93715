/*
 * Holds the fixed list of CRL update periods, each a text and its length in seconds, and converts
 * between index, seconds and text.
 */
#include "console/crl_update_periods.h"

#include <array>

namespace console {
namespace {

struct Period {
    const char* text;
    int32_t seconds;
};

// The index order is the order of the combo entries; "every month" counts 30 days, 30 × 86400 =
// 2592000 seconds.
constexpr std::array<Period, kPeriodCount> kPeriods{{
    {"every minute", 60},
    {"every five minutes", 300},
    {"every ten minutes", 600},
    {"every fifteen minutes", 900},
    {"every twenty minutes", 1200},
    {"every thirty minutes", 1800},
    {"every hour", 3600},
    {"every two hours", 7200},
    {"every four hours", 14400},
    {"every six hours", 21600},
    {"every eight hours", 28800},
    {"every twelve hours", 43200},
    {"every day", 86400},
    {"every two days", 172800},
    {"every four days", 345600},
    {"every week", 604800},
    {"every month", 2592000},
}};

}  // namespace

// Only an exact match counts: 3000 seconds matches no entry and gives index 6, so
// TimeToString(3000) is "every hour".
int TimeToIndex(int32_t seconds) {
    for (int i = 0; i < kPeriodCount; ++i) {
        if (kPeriods[static_cast<size_t>(i)].seconds == seconds)
            return i;
    }
    return kFallbackPeriodIndex;
}

QString TimeToString(int32_t seconds) {
    return PeriodText(TimeToIndex(seconds));
}

int32_t IndexToTime(int index) {
    // An index outside 0 to 16 gives 0 seconds, which TimeToIndex then maps to the fallback index.
    return index >= 0 && index < kPeriodCount ? kPeriods[static_cast<size_t>(index)].seconds : 0;
}

QString PeriodText(int index) {
    return index >= 0 && index < kPeriodCount
               ? QString::fromLatin1(kPeriods[static_cast<size_t>(index)].text)
               : QString();
}

}  // namespace console
