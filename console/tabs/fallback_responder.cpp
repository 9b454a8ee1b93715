/*
 * Wires up the fallback responder controls of RespondersTab. The check box governs the URL box and
 * Test, the URL text governs Test, and Test runs a live check through the library and reports the
 * result in a box over the host's owner. The lambdas hold the tab and host by reference, and the
 * tab is their context object, so the connections end with the tab and the host must outlive it.
 */
#include "console/tabs/fallback_responder.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/responders_tab.h"
#include "console/tabs/tab_widgets.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

void TestResponder(RespondersTab& tab, TabHost& host) {
    const QString url = tab.txtDefaultResponder->text().trimmed();
    // Only a return of exactly 1 counts as working; any other value is reported as a failure.
    const bool works = STELLCON(TestResponder)(LibraryText(url).c_str()) == 1;
    desktop::ShowMessageBox(works ? QStringLiteral("Success") : QStringLiteral("Failure"),
                            works ? QStringLiteral("This responder appears to be functioning "
                                                   "correctly.")
                                  : QStringLiteral("Unable to contact responder."),
                            stelltext::kMbOk, host.Owner());
}

}  // namespace

void ConnectFallbackResponder(RespondersTab& tab, TabHost& host) {
    // Ticking the box asks for a URL that is more than blanks; typing enables "Test" for any
    // text (the test trims it).
    QObject::connect(tab.cbDefaultResponder, &QCheckBox::toggled, &tab, [&tab](bool on) {
        tab.txtDefaultResponder->setEnabled(on);
        tab.btnResponderTest->setEnabled(on &&
                                         !tab.txtDefaultResponder->text().trimmed().isEmpty());
        ShowActive(tab.txtDefaultResponder, on);
    });
    QObject::connect(
        tab.txtDefaultResponder, &QLineEdit::textChanged, &tab,
        [&tab](const QString& url) { tab.btnResponderTest->setEnabled(!url.isEmpty()); });
    QObject::connect(tab.btnResponderTest, &QPushButton::clicked, &tab,
                     [&tab, &host] { TestResponder(tab, host); });
}

}  // namespace console
