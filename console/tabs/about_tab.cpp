/*
 * Builds the About page as one column. From the top it holds a bold, enlarged product-name label,
 * a version label and the legal notices, with a stretch below that takes the spare height. This
 * constructor gives the name and version labels no text; they are reached from outside through the
 * public pointers.
 */
#include "console/tabs/about_tab.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "console/tabs/tab_widgets.h"

namespace console {
namespace {

// Points added to the label's inherited font size: a 9-point font becomes 13.
constexpr int kNameGrowth = 4;
constexpr char kNotices[] =
    "Warning: this computer program is protected by copyright law and international treaties. "
    "Unauthorized reproduction or distribution of this program, or any portion of it, may "
    "result in severe civil and criminal penalties, and will be prosecuted to the maximum "
    "extent possible under the law.\n\nCopyright Tallowmere. All rights reserved.";

}  // namespace

AboutTab::AboutTab(QWidget* parent) : QWidget(parent) {
    lblBrandedName = Named<QLabel>("lblBrandedName");
    QFont bold = lblBrandedName->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + kNameGrowth);
    lblBrandedName->setFont(bold);
    lblFullVersion = Named<QLabel>("lblFullVersion");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblBrandedName);
    layout->addWidget(lblFullVersion);
    layout->addSpacing(16);
    layout->addWidget(Explanation(kNotices, "lblNotices"));
    layout->addStretch(1);
}

}  // namespace console
