/*
 * Builds the About box once, from message texts and fixed strings: the branded name in bold as
 * title and heading, the formatted version line, a notice and a clickable address, laid out beside
 * the normal icon. The dialog deletes itself when closed and cannot be resized, since the layout
 * fixes its size. A failure to open the address comes out as the dialog's own linkOpenFailed
 * signal.
 */
#include "monitor/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "messages/message_text.h"
#include "monitor/color_label.h"
#include "monitor/message_ids.h"
#include "monitor/monitor_icons.h"

namespace monitor {
namespace {

constexpr int kLogoSize = 48;

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("103");
    setAttribute(Qt::WA_DeleteOnClose);
    const QString branded =
        desktop::ToQString(stelltext::FormatMessageText(stelltext::kBrandedNameId, {})).trimmed();
    setWindowTitle(QStringLiteral("About ") + branded);

    auto* logo = new QLabel(this);
    logo->setPixmap(MonitorIcon(kIconNormal).pixmap(kLogoSize));
    logo->setAlignment(Qt::AlignTop);

    auto* name = new ColorLabel(this);
    name->setObjectName("1001");
    name->SetFontBold(true).SetFontSize(11).SetLabelText(branded);

    auto* version = new ColorLabel(this);
    version->setObjectName("1002");
    version->SetLabelText(desktop::ToQString(
        stelltext::FormatMessage(msg::kVersion, kProductVersion, kProductBuild)));

    auto* notice = new QLabel(QStringLiteral("Online certificate-revocation checking.\n"
                                             "Copyright Tallowmere. All rights reserved."),
                              this);

    auto* link = new ColorLabel(this);
    link->setObjectName("1000");
    link->SetWebLink(true)
        .SetTextColor(Qt::blue)
        .SetFontUnderline(true)
        .SetLinkCursor(Qt::PointingHandCursor)
        .SetLabelText(QString::fromLatin1(kMakerWebAddress));
    // Connecting signal to signal passes the failed address straight on.
    connect(link, &ColorLabel::openFailed, this, &AboutDialog::linkOpenFailed);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName("IDOK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(version);
    texts->addSpacing(8);
    texts->addWidget(notice);
    texts->addWidget(link);
    auto* top = new QHBoxLayout;
    top->addWidget(logo);
    top->addSpacing(8);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ok, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace monitor
