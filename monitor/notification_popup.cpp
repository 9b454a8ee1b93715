/*
 * Builds a frameless, always-on-top popup from buttons and labels at fixed positions, keeps the
 * records of every batch in a deque with the newest batch in front, and drives a PopupAnimation
 * from a repeating timer. Each tick advances the animation, then either closes the popup once the
 * animation is Closed or places it beside the tray icon at the animation's height. Showing a
 * record fills the labels and arrows and tells the owner to select that record in the history; a
 * press in the click area asks the owner to show it.
 */
#include "monitor/notification_popup.h"

#include <ctime>

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "desktop/qt_text.h"
#include "monitor/color_label.h"
#include "monitor/monitor_icons.h"

namespace monitor {
namespace {

// Side of the icon label in pixels; the pixmap is requested at the same size.
constexpr int kStatusIconSize = 32;

// Flat buttons without focus keep the popup from taking focus, matching WindowDoesNotAcceptFocus;
// the id becomes the object name.
QPushButton* MakeButton(QWidget* parent, const char* id, const QString& text, const QRect& at) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    button->setGeometry(at);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Labels wrap and align top-left inside fixed rectangles, and are transparent so the painted
// background shows through.
ColorLabel* MakeLabel(QWidget* parent, const char* id, int points, bool bold, const QRect& at) {
    auto* label = new ColorLabel(parent);
    label->setObjectName(id);
    label->setGeometry(at);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->SetTransparent(true).SetFontSize(points).SetFontBold(bold);
    return label;
}

}  // namespace

QString PopupTitleOf(uint32_t type) {
    switch (type) {
        case common::kNotifyGood:
            return QStringLiteral("Certificate Status is Good");
        case common::kNotifyRevoked:
            return QStringLiteral("Certificate Status is Revoked");
        case common::kNotifyUnknown:
            return QStringLiteral("Certificate Status is Unknown");
        case common::kNotifyError:
            return QStringLiteral("Error Determining Status");
        default:
            // Any other type gets the prefix alone, with no status word.
            return QStringLiteral("Certificate Status is ");
    }
}

NotificationPopup::NotificationPopup(PopupOwner& owner, uint32_t alert_speed,
                                     uint32_t alert_duration_s, std::function<int64_t()> clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      owner_(owner),
      animation_(kPopupHeight, alert_speed, alert_duration_s),
      clock_(clock ? std::move(clock) : [] { return static_cast<int64_t>(std::time(nullptr)); }) {
    setObjectName("NotificationPopup");
    // Closing deletes the widget; the controller holds it through a QPointer, which then becomes
    // null.
    setAttribute(Qt::WA_DeleteOnClose);
    // Appearing does not take activation away from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Only the width is fixed; the height follows the animation through setGeometry in Place.
    setFixedWidth(kPopupWidth);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    close_ = MakeButton(this, "1017", QStringLiteral("X"), QRect(182, 3, 18, 16));
    icon_ = new QLabel(this);
    icon_->setObjectName("1020");
    icon_->setGeometry(10, 26, kStatusIconSize, kStatusIconSize);
    title_ = MakeLabel(this, "1001", 9, true, QRect(50, 26, 148, 36));
    auto* caption = MakeLabel(this, "1024", 8, true, QRect(10, 66, 185, 16));
    caption->SetLabelText(QStringLiteral("Certificate:"));
    name_ = MakeLabel(this, "1021", 8, false, QRect(10, 82, 185, 44));
    // A long name, even a single word, ends visibly in "…" rather than at the popup's edge.
    name_->SetWordEllipsis(true);
    previous_ = MakeButton(this, "1023", QStringLiteral("<"), QRect(154, 130, 20, 16));
    next_ = MakeButton(this, "1022", QStringLiteral(">"), QRect(178, 130, 20, 16));

    // The timer stops first so that no Tick runs between the close and the widget's deletion.
    connect(close_, &QPushButton::clicked, this, [this] {
        timer_.stop();
        close();
    });
    connect(next_, &QPushButton::clicked, this, [this] { Step(+1); });
    connect(previous_, &QPushButton::clicked, this, [this] { Step(-1); });
    connect(&timer_, &QTimer::timeout, this, &NotificationPopup::Tick);

    // Ticks begin at construction; Place shows the window only once the animation's height is
    // positive.
    timer_.start(kPopupTickMs);
}

void NotificationPopup::AddRecords(const common::NotificationQueue& batch) {
    // Walking the batch backwards and pushing each record to the front keeps the batch in its own
    // order ahead of older records: held [C] and batch [A, B] give [A, B, C].
    for (auto record = batch.rbegin(); record != batch.rend(); ++record)
        records_.push_front(*record);
    // Renew makes a shrinking popup grow again, or restarts the hold, so a new batch stays up for
    // the full duration.
    animation_.Renew(clock_());
    ShowRecord(0);
}

void NotificationPopup::ShowRecord(size_t index) {
    if (records_.empty())
        return;
    // The index is clamped to the last record, so shown_ always names a held record.
    shown_ = std::min(index, records_.size() - 1);
    const common::Notification& record = records_[shown_];
    title_->SetLabelText(PopupTitleOf(record.type));
    icon_->setPixmap(MonitorIcon(StatusIconOf(record.type)).pixmap(kStatusIconSize));
    name_->SetLabelText(desktop::ToQString(record.certificate_name));
    // Arrows are enabled only toward an existing neighbour: with 3 records and shown_ 0, next is
    // on and previous is off.
    next_->setEnabled(shown_ + 1 < records_.size());
    previous_->setEnabled(shown_ > 0);
    setWindowTitle(title_->text() + QStringLiteral(" - ") + name_->text());
    repaint();
    // Every record shown, including the first one after AddRecords, is also selected in the
    // history window.
    owner_.SelectHistoryRecord(record.id);
}

void NotificationPopup::Step(int delta) {
    if (records_.empty())
        return;
    // Both ends clamp, and the check on shown_ keeps the unsigned index from wrapping: at record
    // 0, Step(-1) shows record 0 again.
    if (delta > 0)
        ShowRecord(std::min(shown_ + 1, records_.size() - 1));
    else
        ShowRecord(shown_ > 0 ? shown_ - 1 : 0);
}

bool NotificationPopup::CursorOver() const {
    // The frame geometry and QCursor::pos() are both in global coordinates; a hidden popup never
    // counts as hovered.
    return isVisible() && frameGeometry().contains(QCursor::pos());
}

void NotificationPopup::Tick() {
    animation_.Tick(CursorOver(), clock_());
    // Closed is final; close() then deletes the popup because of WA_DeleteOnClose.
    if (animation_.phase() == PopupPhase::Closed) {
        timer_.stop();
        close();
        return;
    }
    Place();
}

void NotificationPopup::Place() {
    const int height = animation_.height();
    // A height of 0 hides the window but keeps it alive; growing again reaches show() below.
    if (height <= 0) {
        hide();
        return;
    }
    // Taken anew each time: the tray icon may dock, or the panel move, while the popup shows.
    const QRect tray = owner_.TrayGeometry();
    // Uses the screen under the tray icon's center, else the primary screen; with no screen at
    // all, placement is skipped for this tick.
    const QScreen* screen = tray.isValid() ? QGuiApplication::screenAt(tray.center()) : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // PopupGeometry gets the screen's available area, the tray rectangle and the current height.
    setGeometry(PopupGeometry(screen->availableGeometry(), tray, height));
    if (!isVisible())
        show();
}

void NotificationPopup::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        kPopupClickArea.contains(event->position().toPoint()) && !records_.empty()) {
        owner_.ShowHistory(records_[shown_].id);
        return;
    }
    QWidget::mousePressEvent(event);
}

void NotificationPopup::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // A band along the top edge carries the close button; a frame sets the popup off the
    // desktop behind it.
    painter.fillRect(QRect(0, 0, width(), 21), palette().color(QPalette::Highlight));
    painter.setPen(palette().color(QPalette::Dark));
    // Shrinking the rectangle by one pixel keeps the frame's right and bottom lines inside the
    // widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace monitor
