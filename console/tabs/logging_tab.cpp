#include "console/tabs/logging_tab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/field_checks.h"
#include "console/library_calls.h"
#include "console/tab_host.h"
#include "console/tabs/tab_widgets.h"

namespace console {

LoggingTab::LoggingTab(TabHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildEventsFrame());
    layout->addWidget(BuildFolderFrame());
    layout->addStretch(1);
}

QWidget* LoggingTab::BuildEventsFrame() {
    QGroupBox* frame = Frame("Log Events");
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Log to File")), 0, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel(QStringLiteral("Log Windows Event")), 0, 2, Qt::AlignHCenter);
    struct Row {
        const char* label;
        QCheckBox** file;
        const char* file_name;
        QCheckBox** event_log;
        const char* event_log_name;
    };
    const Row rows[] = {
        {"Debugging Events", &cbLogDebugFile, "cbLogDebugFile", &cbLogDebugEventLog,
         "cbLogDebugEventLog"},
        {"Good Responses", &cbLogGoodFile, "cbLogGoodFile", &cbLogGoodEventLog,
         "cbLogGoodEventLog"},
        {"Unknown Responses", &cbLogUnknownFile, "cbLogUnknownFile", &cbLogUnknownEventLog,
         "cbLogUnknownEventLog"},
        {"Revoked Responses", &cbLogRevokedFile, "cbLogRevokedFile", &cbLogRevokedEventLog,
         "cbLogRevokedEventLog"},
        {"Errors", &cbLogErrorsFile, "cbLogErrorsFile", &cbLogErrorsEventLog,
         "cbLogErrorsEventLog"},
    };
    int line = 1;
    for (const Row& row : rows) {
        *row.file = Named<QCheckBox>(row.file_name);
        *row.event_log = Named<QCheckBox>(row.event_log_name);
        grid->addWidget(new QLabel(QString::fromLatin1(row.label)), line, 0);
        grid->addWidget(*row.file, line, 1, Qt::AlignHCenter);
        grid->addWidget(*row.event_log, line, 2, Qt::AlignHCenter);
        for (QCheckBox* box : {*row.file, *row.event_log})
            connect(box, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
        // The bodies go to the debug log file only.
        if (*row.file == cbLogDebugFile)
            connect(cbLogDebugFile, &QCheckBox::toggled, this,
                    [this](bool on) { cbReqRespBodies->setEnabled(on); });
        ++line;
    }
    grid->setColumnStretch(3, 1);
    cbReqRespBodies = Named<QCheckBox>(
        "cbReqRespBodies", QStringLiteral("Include Request and Response bodies in debug log"));
    connect(cbReqRespBodies, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    auto* layout = new QVBoxLayout(frame);
    layout->addLayout(grid);
    layout->addWidget(cbReqRespBodies);
    return frame;
}

QWidget* LoggingTab::BuildFolderFrame() {
    QGroupBox* frame = Frame("Log Directory and Size");
    oLogHomeDir = Named<QRadioButton>("oLogHomeDir", QStringLiteral("Default Location"));
    oLogCustomDir = Named<QRadioButton>("oLogCustomDir", QStringLiteral("Custom Location"));
    txtLogDirectory = Named<QLineEdit>("txtLogDirectory");
    btnSetLogDirectory = Named<QPushButton>("btnSetLogDirectory", QStringLiteral("Browse..."));
    txtMaxLogSize = Named<QLineEdit>("txtMaxLogSize");
    txtMaxLogSize->setFixedWidth(kNumberFieldWidth);

    auto* options = new QHBoxLayout;
    options->addWidget(oLogHomeDir);
    options->addWidget(oLogCustomDir);
    options->addStretch(1);
    auto* folder = new QHBoxLayout;
    folder->addWidget(txtLogDirectory, 1);
    folder->addWidget(btnSetLogDirectory);
    auto* size = new QHBoxLayout;
    size->addWidget(new QLabel(QStringLiteral("Max Log Size:")));
    size->addWidget(txtMaxLogSize);
    size->addWidget(new QLabel(QStringLiteral("KB")));
    size->addStretch(1);
    auto* layout = new QVBoxLayout(frame);
    layout->addLayout(options);
    layout->addLayout(folder);
    layout->addLayout(size);

    for (QRadioButton* option : {oLogHomeDir, oLogCustomDir}) {
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
        connect(option, &QRadioButton::pressed, this, [this] {
            before_ = {oLogCustomDir->isChecked(), txtLogDirectory->text()};
        });
    }
    connect(oLogHomeDir, &QRadioButton::clicked, this, [this] { HomeLocationChosen(); });
    connect(oLogCustomDir, &QRadioButton::clicked, this, [this] { CustomLocationChosen(); });
    for (QLineEdit* field : {txtLogDirectory, txtMaxLogSize})
        connect(field, &QLineEdit::textChanged, this, [this] { host_.MarkChanged(); });
    connect(btnSetLogDirectory, &QPushButton::clicked, this, [this] { BrowseLogDirectory(); });
    OnLeavingField(txtMaxLogSize, [this] {
        CheckNumberField(txtMaxLogSize, kMaxLogSizeRule, STELLCON(GetMaxLogSize), host_);
    });
    return frame;
}

void LoggingTab::HomeLocationChosen() {
    oLogHomeDir->setChecked(true);
    btnSetLogDirectory->setEnabled(false);
    const QString home = ReadText(STELLCON(GetUserHomeLogDir));
    if (!home.isEmpty()) {
        ShowLogDirectory(home);
    } else {
        // The scope has no log folder of its own.
        oLogHomeDir->setEnabled(false);
        CustomLocationChosen();
    }
    host_.MarkChanged();
}

void LoggingTab::CustomLocationChosen() {
    oLogCustomDir->setChecked(true);
    btnSetLogDirectory->setEnabled(true);
    const QString custom = ReadText(STELLCON(GetCustomLogDir));
    if (!custom.isEmpty()) {
        ShowLogDirectory(custom);
    } else {
        ShowLogDirectory(QString());
        if (!BrowseLogDirectory()) {
            RestoreChoice();
            return;
        }
    }
    host_.MarkChanged();
}

// A cancelled browser that an option opened: the option and the folder go back to what they
// were before the pick, when that option can still be chosen.
void LoggingTab::RestoreChoice() {
    btnSetLogDirectory->setEnabled(RestoreOption(before_, oLogHomeDir, oLogCustomDir));
    ShowLogDirectory(before_.folder);
}

std::array<QCheckBox*, 5> LoggingTab::FileBoxes() const {
    return {cbLogDebugFile, cbLogErrorsFile, cbLogUnknownFile, cbLogRevokedFile, cbLogGoodFile};
}

std::array<QCheckBox*, 5> LoggingTab::EventLogBoxes() const {
    return {cbLogDebugEventLog, cbLogErrorsEventLog, cbLogUnknownEventLog, cbLogRevokedEventLog,
            cbLogGoodEventLog};
}

void LoggingTab::ShowLogDirectory(const QString& folder) {
    txtLogDirectory->setText(folder);
    txtLogDirectory->setToolTip(folder);
}

bool LoggingTab::BrowseLogDirectory() {
    QString folder;
    if (!BrowseWritableFolder(host_.Owner(), kLogFolderTitle, &folder))
        return false;
    ShowLogDirectory(folder);
    return true;
}

bool LoggingTab::CheckCustomLogDir() {
    return CheckCustomFolder(oLogCustomDir->isChecked(), txtLogDirectory->text(), kTabLogging,
                             "Custom Log Directory cannot be empty.", host_);
}

}  // namespace console
