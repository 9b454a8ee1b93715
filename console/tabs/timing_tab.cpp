/*
 * Builds the Timing tab's two frames and keeps its controls in step with the working copy. The
 * caching checkbox switches the cache-time label, field and units on or off together. Each number
 * field is checked against its own rule when the user leaves it, and again before a save. Any
 * toggle or edit marks the settings changed. LoadSettings reads the enable flag first, so that the
 * cache-time controls follow the stored flag.
 */
#include "console/tabs/timing_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "console/field_checks.h"
#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"

namespace console {

TimingTab::TimingTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    cbCache = Named<QCheckBox>("cbCache", QStringLiteral("Enable Response Caching"));
    lblCacheTime = Named<QLabel>("lblCacheTime", QStringLiteral("Cache Time:"));
    txtMaxCache = Named<QLineEdit>("txtMaxCache");
    lblCacheTimeUnits = Named<QLabel>("lblCacheTimeUnits", QStringLiteral("seconds"));
    txtMaxResponseSkew = Named<QLineEdit>("txtMaxResponseSkew");
    // Both number fields get the same fixed width, so the layout does not stretch them.
    for (QLineEdit* field : {txtMaxCache, txtMaxResponseSkew})
        field->setFixedWidth(kNumberFieldWidth);

    QGroupBox* cache = Frame("Response Cache Time");
    auto* cache_time = new QHBoxLayout;
    cache_time->addWidget(lblCacheTime);
    cache_time->addWidget(txtMaxCache);
    cache_time->addWidget(lblCacheTimeUnits);
    cache_time->addStretch(1);
    auto* cache_layout = new QVBoxLayout(cache);
    cache_layout->addWidget(
        Explanation("Responses can be cached to avoid repeated duplicate requests. Please choose "
                    "a cache time between 0 seconds and 5,184,000 seconds (60 days)."));
    cache_layout->addWidget(cbCache);
    cache_layout->addLayout(cache_time);

    QGroupBox* buffer = Frame("Response Buffer Time");
    auto* buffer_time = new QHBoxLayout;
    buffer_time->addWidget(new QLabel(QStringLiteral("Buffer Time:")));
    buffer_time->addWidget(txtMaxResponseSkew);
    buffer_time->addWidget(new QLabel(QStringLiteral("seconds")));
    buffer_time->addStretch(1);
    auto* buffer_layout = new QVBoxLayout(buffer);
    buffer_layout->addWidget(Explanation(
        "Time can be added before and after the response time window to accommodate differences "
        "in computer synch time.  Please choose a buffer time between 0 seconds and 5,184,000 "
        "seconds (60 days)."));
    buffer_layout->addLayout(buffer_time);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cache);
    layout->addWidget(buffer);
    layout->addStretch(1);

    // A toggle does two things: it enables or disables the cache-time controls and recolours the
    // field, and it marks the settings changed.
    connect(cbCache, &QCheckBox::toggled, this, &TimingTab::CacheSwitched);
    // textChanged also fires when setText or clear changes the text from code, so loading or
    // clearing these fields goes through MarkChanged as well.
    for (QLineEdit* field : {txtMaxCache, txtMaxResponseSkew})
        connect(field, &QLineEdit::textChanged, this, [this] { host_.MarkChanged(); });
    // Each field is validated against its own rule, and the matching library getter for its stored
    // value is passed along with it.
    OnLeavingField(txtMaxCache, [this] { CacheTimeLeft(); });
    OnLeavingField(txtMaxResponseSkew, [this] { BufferTimeLeft(); });
}

void TimingTab::ShowCacheTime(bool caching) {
    for (QWidget* part :
         std::initializer_list<QWidget*>{lblCacheTime, lblCacheTimeUnits, txtMaxCache})
        part->setEnabled(caching);
}

void TimingTab::CacheSwitched(bool caching) {
    ShowCacheTime(caching);
    // ShowCacheTime only changes whether the controls are enabled, so the field's colours are
    // switched here as a separate step.
    ShowActive(txtMaxCache, caching);
    host_.MarkChanged();
}

void TimingTab::CacheTimeLeft() {
    CheckNumberField(txtMaxCache, kMaxCacheRule, STELLCON(GetMaxCacheLife), host_);
}

void TimingTab::BufferTimeLeft() {
    CheckNumberField(txtMaxResponseSkew, kResponderSkewRule, STELLCON(GetResponderSkew), host_);
}

void TimingTab::ClearSettings() {
    // toggled fires only when the state actually changes, so ShowCacheTime is called explicitly
    // below. Without that call, a box that was already unchecked would leave the cache-time
    // controls as they were.
    cbCache->setChecked(false);
    txtMaxCache->clear();
    ShowCacheTime(false);
    txtMaxResponseSkew->clear();
}

void TimingTab::LoadSettings() {
    ShowFlag(cbCache, STELLCON(GetEnableCache)());
    ShowNumber(txtMaxCache, STELLCON(GetMaxCacheLife)());
    // Reads the checkbox after ShowFlag, so a stored 1 enables the cache-time controls and a
    // stored 0 disables them.
    ShowCacheTime(cbCache->isChecked());
    ShowNumber(txtMaxResponseSkew, STELLCON(GetResponderSkew)());
}

bool TimingTab::CheckSettings() {
    // The && stops at the first failure: if the cache time fails its rule, the buffer time is not
    // checked in the same attempt.
    return CheckNumberField(txtMaxCache, kMaxCacheRule, STELLCON(GetMaxCacheLife), host_) &&
           CheckNumberField(txtMaxResponseSkew, kResponderSkewRule, STELLCON(GetResponderSkew),
                            host_);
}

void TimingTab::SaveSettings() {
    // NumberOf turns each text into its leading number, and FlagOf turns the checkbox into -1 or 0
    // before it is written.
    STELLCON(SetMaxCacheLife)(NumberOf(txtMaxCache));
    STELLCON(SetResponderSkew)(NumberOf(txtMaxResponseSkew));
    STELLCON(SetEnableCache)(FlagOf(cbCache));
}

}  // namespace console
