/*
 * Builds the Notification page: five check boxes choosing which responses raise a popup, and two
 * sliders for the alert window's speed and duration. Every toggle or slider move calls
 * host_.MarkChanged(). LoadSettings and SaveSettings pair NotificationTypes() with TypeGetters()
 * and TypeSetters() by index, while the sliders carry the library's values directly.
 * HideNotificationTypes and ShowNotificationTypes swap the explanation text and the visibility of
 * the controls without touching their values.
 */
#include "console/tabs/notification_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"

namespace console {
namespace {

// Label16 shows this text or kNoPopupsText, as Hide/ShowNotificationTypes choose.
constexpr char kNotifyText[] =
    "Notify me with a popup window when I receive the following responses:";
constexpr char kNoPopupsText[] = "Popup notifications are not available for this user";

using Getter = int32_t (*)();
using Setter = int32_t (*)(int32_t);

// In the order of NotificationTypes().
std::array<Getter, 5> TypeGetters() {
    // Index 0 is self-signed, then good, revoked, unknown, error; changing this order without
    // NotificationTypes() loads a flag into the wrong box.
    return {STELLCON(GetSelfSignedResponseNotifications), STELLCON(GetGoodResponseNotifications),
            STELLCON(GetRevokedResponseNofitications), STELLCON(GetUnknownResponseNotifications),
            STELLCON(GetErrorResponseNotifications)};
}

std::array<Setter, 5> TypeSetters() {
    return {STELLCON(SetSelfSignedResponseNotifications), STELLCON(SetGoodResponseNotifications),
            STELLCON(SetRevokedResponseNotifications), STELLCON(SetUnknownResponseNotifications),
            STELLCON(SetErrorResponseNotifications)};
}

QSlider* Slider(const char* name, int minimum, int maximum) {
    auto* slider = Named<QSlider>(name, Qt::Horizontal);
    slider->setRange(minimum, maximum);
    slider->setTickPosition(QSlider::TicksBelow);
    // About a tenth of the range between ticks, never less than 1: speed 1 to 100 gives (100 - 1 +
    // 1) / 10 = 10, duration 1 to 15 gives 15 / 10 = 1.
    slider->setTickInterval((maximum - minimum + 1) / 10 > 0 ? (maximum - minimum + 1) / 10 : 1);
    return slider;
}

}  // namespace

NotificationTab::NotificationTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    // Kept in a member because its text changes with the user's scope.
    Label16 = Explanation(kNotifyText, "Label16");
    cbNotifyGood = Named<QCheckBox>("cbNotifyGood", QStringLiteral("Good"));
    cbNotifyRevoked = Named<QCheckBox>("cbNotifyRevoked", QStringLiteral("Revoked"));
    cbNotifyInvalid = Named<QCheckBox>("cbNotifyInvalid", QStringLiteral("Unknown"));
    cbNotifyError = Named<QCheckBox>("cbNotifyError", QStringLiteral("Error"));
    cbNotifySelfSigned = Named<QCheckBox>("cbNotifySelfSigned", QStringLiteral("Self-Signed"));
    QGroupBox* types = Frame("Notification Types");
    auto* boxes = new QHBoxLayout;
    // Screen order differs from load order; only NotificationTypes() decides which setting a box
    // carries.
    for (QCheckBox* box :
         {cbNotifyGood, cbNotifyRevoked, cbNotifyInvalid, cbNotifyError, cbNotifySelfSigned}) {
        boxes->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    }
    boxes->addStretch(1);
    auto* types_layout = new QVBoxLayout(types);
    types_layout->addWidget(Label16);
    types_layout->addLayout(boxes);

    // The "1 Second" and "15 Seconds" labels below match the duration range kAlertDurationMin to
    // kAlertDurationMax.
    slAlertSpeed = Slider("slAlertSpeed", kAlertSpeedMin, kAlertSpeedMax);
    slAlertDuration = Slider("slAlertDuration", kAlertDurationMin, kAlertDurationMax);
    Frame14 = Frame("Alert Window", "Frame14");
    auto* alert = new QGridLayout(Frame14);
    alert->addWidget(new QLabel(QStringLiteral("Alert Display Speed:")), 0, 0, 1, 3);
    alert->addWidget(new QLabel(QStringLiteral("Slow")), 1, 0);
    alert->addWidget(slAlertSpeed, 1, 1);
    alert->addWidget(new QLabel(QStringLiteral("Fast")), 1, 2);
    alert->addWidget(new QLabel(QStringLiteral("Alert Display Duration:")), 2, 0, 1, 3);
    alert->addWidget(new QLabel(QStringLiteral("1 Second")), 3, 0);
    alert->addWidget(slAlertDuration, 3, 1);
    alert->addWidget(new QLabel(QStringLiteral("15 Seconds")), 3, 2);
    // Only the slider column grows, so the end labels stay beside the sliders.
    alert->setColumnStretch(1, 1);
    for (QSlider* slider : {slAlertSpeed, slAlertDuration})
        connect(slider, &QSlider::valueChanged, this, [this] { host_.MarkChanged(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(types);
    layout->addWidget(Frame14);
    layout->addStretch(1);
}

std::array<QCheckBox*, 5> NotificationTab::NotificationTypes() const {
    return {cbNotifySelfSigned, cbNotifyGood, cbNotifyRevoked, cbNotifyInvalid, cbNotifyError};
}

void NotificationTab::HideNotificationTypes() {
    Label16->setText(QString::fromLatin1(kNoPopupsText));
    for (QCheckBox* box : NotificationTypes())
        box->hide();
    // The whole alert frame hides at once, sliders included.
    Frame14->hide();
}

void NotificationTab::ShowNotificationTypes() {
    Label16->setText(QString::fromLatin1(kNotifyText));
    for (QCheckBox* box : NotificationTypes())
        box->show();
    Frame14->show();
}

void NotificationTab::ClearSettings() {
    for (QCheckBox* box : NotificationTypes())
        box->setChecked(false);
    // The minimum rather than 0, since 0 lies outside both ranges.
    slAlertSpeed->setValue(slAlertSpeed->minimum());
    slAlertDuration->setValue(slAlertDuration->minimum());
}

void NotificationTab::LoadSettings() {
    const auto types = NotificationTypes();
    const auto getters = TypeGetters();
    for (size_t i = 0; i < types.size(); ++i)
        ShowFlag(types[i], getters[i]());
    // setValue clamps to the slider range, so a stored value outside it is shown, and later saved,
    // as the nearest end.
    slAlertSpeed->setValue(STELLCON(GetAlertSpeed)());
    slAlertDuration->setValue(STELLCON(GetAlertDuration)());
}

void NotificationTab::SaveSettings() {
    const auto types = NotificationTypes();
    const auto setters = TypeSetters();
    for (size_t i = 0; i < types.size(); ++i)
        setters[i](FlagOf(types[i]));
    // Slider positions are written as they are, with no scaling.
    STELLCON(SetAlertSpeed)(slAlertSpeed->value());
    STELLCON(SetAlertDuration)(slAlertDuration->value());
}

}  // namespace console
