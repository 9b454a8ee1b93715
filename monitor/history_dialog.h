#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>

#include "common/channels/notification_messages.h"
#include "monitor/history_list.h"

class QPlainTextEdit;
class QTreeWidget;

// The Notification History window: the newest records picked up, newest first, with the details
// of the one selected. It lives hidden in the tray for the program's life; "OK" and the close box
// hide it again.
namespace monitor {

class HistoryDialog : public QDialog {
  public:
    HistoryDialog();

    // Puts a batch (oldest first) on top; returns what stays of it, for the popup.
    common::NotificationQueue AddToHistory(common::NotificationQueue batch);
    // Brings the window up and selects the record when one is given.
    void ShowHistory(std::optional<uint32_t> id);
    // Selects the record's row, only while the window shows.
    void SelectHistoryRecord(uint32_t id);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;

  private:
    void SortBy(int column);
    void RenderList(std::optional<uint32_t> select_id);
    // The columns keep their parts of the list's width.
    void FitColumns();
    void ShowDetails();

    QTreeWidget* list_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
    HistoryList history_;
};

}  // namespace monitor
