/*
 * Runs the history window over a HistoryList, which holds the records and their order; the
 * QTreeWidget is rebuilt from it whenever records arrive or the order changes. Each row keeps its
 * record id in column 0's user data, which is how sorting keeps the selection and how the details
 * pane finds its record. Closing, Escape and OK all only hide the window.
 */
#include "monitor/history_dialog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "messages/message_text.h"
#include "monitor/message_ids.h"
#include "monitor/monitor_icons.h"
#include "monitor/monitor_texts.h"

namespace monitor {
namespace {

// Column widths as parts of the list's width.
constexpr double kColumnShares[] = {0.06, 0.6, 0.29};
constexpr int kListIconSize = 16;
constexpr QSize kWindowSize(440, 400);

// Windows line breaks as Qt shows them.
QString PlainLines(std::u16string_view text) {
    // Qt text widgets show LF breaks, so each CR LF of the message text becomes one LF.
    return desktop::ToQString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

HistoryDialog::HistoryDialog() {
    setObjectName("HistoryDialog");
    setWindowTitle(QStringLiteral("Stellwick Notification History"));
    setWindowIcon(MonitorIcon(kIconNormal));
    resize(kWindowSize);

    list_ = new QTreeWidget(this);
    list_->setObjectName("1010");
    list_->setColumnCount(3);
    list_->setHeaderLabels({QString(),
                            desktop::ToQString(TextOr(msg::kColumnCertificate, u"Certificate")),
                            desktop::ToQString(TextOr(msg::kColumnTime, u"Time"))});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setIconSize(QSize(kListIconSize, kListIconSize));
    list_->setMouseTracking(true);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(false);
    list_->header()->setStretchLastSection(false);
    // A header click re-sorts; the sort indicator stays hidden because HistoryList keeps the
    // direction per column itself.
    connect(list_->header(), &QHeaderView::sectionClicked, this, &HistoryDialog::SortBy);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &HistoryDialog::ShowDetails);

    details_ = new QPlainTextEdit(this);
    details_->setObjectName("1016");
    details_->setReadOnly(true);

    auto* notifications = new QGroupBox(QStringLiteral("Notifications"), this);
    auto* notifications_layout = new QVBoxLayout(notifications);
    notifications_layout->addWidget(list_);
    auto* details_box = new QGroupBox(QStringLiteral("Details"), this);
    auto* details_layout = new QVBoxLayout(details_box);
    details_layout->addWidget(details_);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName("IDOK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &HistoryDialog::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notifications, 3);
    layout->addWidget(details_box, 2);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

common::NotificationQueue HistoryDialog::AddToHistory(common::NotificationQueue batch) {
    // The list is rebuilt without a selection, so any selected row is cleared after a batch.
    common::NotificationQueue kept = history_.Add(std::move(batch));
    RenderList(std::nullopt);
    return kept;
}

void HistoryDialog::SortBy(int column) {
    // The id of the current row is kept, since clearing and rebuilding the list loses the
    // selection.
    const auto* current = list_->currentItem();
    std::optional<uint32_t> selected;
    if (current != nullptr)
        selected = current->data(0, Qt::UserRole).toUInt();
    history_.SortBy(column);
    RenderList(selected);
}

void HistoryDialog::RenderList(std::optional<uint32_t> select_id) {
    // Blocking signals keeps clear() and the new rows from firing ShowDetails on each change; it
    // is called once at the end instead.
    const QSignalBlocker block(list_);
    list_->clear();
    QTreeWidgetItem* selected = nullptr;
    for (const common::Notification& record : history_.rows()) {
        auto* item = new QTreeWidgetItem(list_);
        item->setIcon(0, MonitorIcon(StatusIconOf(record.type)));
        item->setText(1, desktop::ToQString(record.certificate_name));
        item->setText(2, desktop::ToQString(FormatHistoryTime(record.time)));
        item->setData(0, Qt::UserRole, record.id);
        // The first row with the id is selected, should ids repeat.
        if (select_id && record.id == *select_id && selected == nullptr)
            selected = item;
    }
    if (selected != nullptr)
        list_->setCurrentItem(selected);
    ShowDetails();
}

void HistoryDialog::ShowDetails() {
    details_->clear();
    const QTreeWidgetItem* item = list_->currentItem();
    // Only a current item that is also selected shows details; otherwise the pane stays cleared.
    if (item == nullptr || !item->isSelected())
        return;
    const auto row = history_.FindRow(item->data(0, Qt::UserRole).toUInt());
    if (!row)
        return;
    const common::Notification& record = history_.rows()[*row];
    details_->setPlainText(PlainLines(
        stelltext::FormatMessage(msg::kDetails, record.certificate_name, record.details)));
}

void HistoryDialog::SelectHistoryRecord(uint32_t id) {
    if (!isVisible())
        return;
    const auto row = history_.FindRow(id);
    if (!row)
        return;
    // Row indexes match item indexes because RenderList adds items in rows() order.
    QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(*row));
    list_->scrollToItem(item);
    list_->setCurrentItem(item);
}

void HistoryDialog::ShowHistory(std::optional<uint32_t> id) {
    // show() must come first, as SelectHistoryRecord does nothing while the window is hidden.
    show();
    if (id)
        SelectHistoryRecord(*id);
    raise();
    activateWindow();
}

void HistoryDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the close and hiding keeps the window for the program's life.
    event->ignore();
    hide();
}

void HistoryDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitColumns();
}

void HistoryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitColumns();
}

void HistoryDialog::FitColumns() {
    const int width = list_->viewport()->width();
    // Example: a viewport 400 wide gives 24, 240 and 116 pixels; the shares add up to 0.95,
    // leaving a little room.
    for (int column = 0; column < 3; ++column)
        list_->setColumnWidth(column, static_cast<int>(kColumnShares[column] * width));
}

// Escape ends up here; hiding instead of rejecting keeps the window as it is.
void HistoryDialog::reject() {
    hide();
}

}  // namespace monitor
