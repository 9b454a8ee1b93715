/*
 * Holds the history records newest first, capped at kHistoryLimit, and serves the history window's
 * sorting, row lookup, time text and icon choice. Add puts each batch record on top and drops the
 * oldest rows over the cap. SortBy reorders rows_ in place, so later Adds insert on top of
 * whatever order the last sort left.
 */
#include "monitor/history_list.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace monitor {

// Good, revoked and error keep their own index; any other type shows as unknown.
uint32_t HistoryIconIndex(uint32_t type) {
    switch (type) {
        case common::kNotifyGood:
        case common::kNotifyRevoked:
        case common::kNotifyError:
            return type;
        default:
            return common::kNotifyUnknown;
    }
}

std::u16string FormatHistoryTime(uint32_t time) {
    const std::time_t when = time;
    std::tm local{};
    // A time that localtime_r cannot convert yields an empty text.
    if (localtime_r(&when, &local) == nullptr)
        return {};
    // "%m/%d/%y %I:%M", the two-digit year written out by hand (the compiler rightly warns
    // about %y).
    char text[32] = {};
    // Twelve-hour clock: hour 0 shows as 12, hour 15 as 03.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, hour12, local.tm_min);
    return platform::Utf8ToUtf16(text);
}

common::NotificationQueue HistoryList::Add(common::NotificationQueue batch) {
    for (size_t next = 0; next < batch.size(); ++next) {
        rows_.insert(rows_.begin(), batch[next]);
        while (rows_.size() > kHistoryLimit) {
            const uint32_t gone = rows_.back().id;
            rows_.pop_back();
            // A record of this batch that fell off already never reaches the popup.
            const auto in_batch =
                std::find_if(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(next) + 1,
                             [gone](const common::Notification& r) { return r.id == gone; });
            if (in_batch != batch.begin() + static_cast<std::ptrdiff_t>(next) + 1) {
                batch.erase(in_batch);
                // The next record moved into the erased slot; stepping back, even from 0 through
                // unsigned wrap-around, lets the loop's ++next visit it.
                --next;
            }
        }
    }
    return batch;
}

void HistoryList::SortBy(int column) {
    if (column < kColumnType || column > kColumnTime)
        return;
    // Each column alternates direction on every click; the stable sort keeps the present order of
    // equal keys.
    const bool descending = descending_next_[static_cast<size_t>(column)];
    descending_next_[static_cast<size_t>(column)] = !descending;
    const auto key_less = [column](const common::Notification& a, const common::Notification& b) {
        switch (column) {
            case kColumnType:
                return a.type < b.type;
            case kColumnCertificate:
                return a.certificate_name < b.certificate_name;
            default:
                return a.time < b.time;
        }
    };
    std::stable_sort(rows_.begin(), rows_.end(),
                     [&](const common::Notification& a, const common::Notification& b) {
                         return descending ? key_less(b, a) : key_less(a, b);
                     });
}

std::optional<size_t> HistoryList::FindRow(uint32_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id)
            return i;
    }
    return std::nullopt;
}

}  // namespace monitor
