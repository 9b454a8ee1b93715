#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include <QRect>
#include <QTimer>
#include <QWidget>

#include "common/channels/notification_messages.h"
#include "monitor/popup_animation.h"
#include "monitor/popup_placement.h"

class QLabel;
class QPushButton;

// The popup that slides in at the bottom right for each batch of notifications: the user can
// step through its records, close it, or click it to see the record in the history window.
namespace monitor {

class ColorLabel;

// What the popup asks of the history window.
class PopupOwner {
  public:
    virtual ~PopupOwner() = default;
    // Selects the record's row when the history window is shown.
    virtual void SelectHistoryRecord(uint32_t id) = 0;
    // Brings the history window up at the record.
    virtual void ShowHistory(std::optional<uint32_t> id) = 0;
    // The notification-area icon on the screen; empty when unknown.
    virtual QRect TrayGeometry() const = 0;
};

// The designed height of the popup.
inline constexpr int kPopupHeight = 150;
// A press inside this part of the popup opens the history window.
inline const QRect kPopupClickArea{QPoint(9, 21), QPoint(194, 129)};

// "Certificate Status is " and "Good", "Revoked" or "Unknown"; "Error Determining Status" for an
// error; the bare beginning for any other type.
QString PopupTitleOf(uint32_t type);

class NotificationPopup : public QWidget {
    Q_OBJECT

  public:
    // `clock` gives the current second (the system's clock when empty).
    NotificationPopup(PopupOwner& owner, uint32_t alert_speed, uint32_t alert_duration_s,
                      std::function<int64_t()> clock = {});

    // Takes copies of the batch (oldest first) in front of the records held, and shows its first.
    void AddRecords(const common::NotificationQueue& batch);
    // One animation step; the timer calls it every kPopupTickMs.
    void Tick();

    const PopupAnimation& animation() const { return animation_; }
    const std::deque<common::Notification>& records() const { return records_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowRecord(size_t index);
    void Step(int delta);
    void Place();
    bool CursorOver() const;

    PopupOwner& owner_;
    PopupAnimation animation_;
    std::function<int64_t()> clock_;
    std::deque<common::Notification> records_;
    size_t shown_ = 0;
    QTimer timer_;

    QPushButton* close_ = nullptr;
    QLabel* icon_ = nullptr;
    ColorLabel* title_ = nullptr;
    ColorLabel* name_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* previous_ = nullptr;
};

}  // namespace monitor
