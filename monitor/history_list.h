#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/channels/notification_messages.h"

// The rows of the Notification History: newest first, never more than kHistoryLimit, sortable
// by each column. Plain data; the window shows it.
namespace monitor {

inline constexpr size_t kHistoryLimit = 20;

enum HistoryColumn { kColumnType = 0, kColumnCertificate = 1, kColumnTime = 2 };

// The image of a row by the record's type: good, revoked and error have their own, any other
// type shows the unknown one.
uint32_t HistoryIconIndex(uint32_t type);
// The record's time as local time, "%m/%d/%y %I:%M".
std::u16string FormatHistoryTime(uint32_t time);

class HistoryList {
  public:
    // Puts the batch (oldest first) on top, one record after the other, and drops rows beyond
    // the limit from the bottom. Returns the batch less the records that fell off meanwhile:
    // what the popup is given.
    common::NotificationQueue Add(common::NotificationQueue batch);
    // Sorts by the column, ascending on its first sort, the other way on each later one.
    void SortBy(int column);

    const std::vector<common::Notification>& rows() const { return rows_; }
    // The first row whose record has the id.
    std::optional<size_t> FindRow(uint32_t id) const;
    void Clear() { rows_.clear(); }

  private:
    std::vector<common::Notification> rows_;
    std::array<bool, 3> descending_next_{};
};

}  // namespace monitor
