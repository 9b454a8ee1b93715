#pragma once

#include <cstdint>

#include <QString>

// The update periods a CRL entry can have, as the CRL Cache tab lists them.
namespace console {

inline constexpr int kPeriodCount = 17;
// Seconds that match no period are shown as this one ("every hour").
inline constexpr int kFallbackPeriodIndex = 6;

// The period with exactly these seconds, else kFallbackPeriodIndex.
int TimeToIndex(int32_t seconds);
// The text of TimeToIndex(seconds).
QString TimeToString(int32_t seconds);
// The seconds of a period; 0 for an index outside the list.
int32_t IndexToTime(int index);
// The text of a period, by index.
QString PeriodText(int index);

}  // namespace console
