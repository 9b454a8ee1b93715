/*
 * Builds the Logging page and moves its values to and from the library. The events grid and the
 * folder frame are built once; every edit on them calls host_.MarkChanged(). LoadSettings reads
 * each log flag through LogGetters() and SaveSettings writes it through LogSetters(), both paired
 * by index with LogBoxes(), so those three lists must keep one order. The folder options save a
 * FolderChoice snapshot when pressed, so a cancelled folder browser can put the option, folder and
 * changed mark back. CheckSettings runs the size check and then the custom-folder check before
 * anything is saved.
 */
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
#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace console {
namespace {

using Getter = int32_t (*)();
using Setter = int32_t (*)(int32_t);

// Debug, error, unknown, revoked, good: to the log file, then to the event log.
std::array<Getter, 10> LogGetters() {
    // Index i must name the same setting as LogBoxes()[i] and LogSetters()[i]; reordering any one
    // of the three loads or saves a box into the wrong setting.
    return {STELLCON(GetLogDebugToFile),       STELLCON(GetLogErrorToFile),
            STELLCON(GetLogUnknownToFile),     STELLCON(GetLogRevokedToFile),
            STELLCON(GetLogGoodToFile),        STELLCON(GetLogDebugToEventLog),
            STELLCON(GetLogErrorToEventLog),   STELLCON(GetLogUnknownToEventLog),
            STELLCON(GetLogRevokedToEventLog), STELLCON(GetLogGoodToEventLog)};
}

// Same order as LogGetters(), so SaveSettings writes box i through setter i.
std::array<Setter, 10> LogSetters() {
    return {STELLCON(SetLogDebugToFile),       STELLCON(SetLogErrorToFile),
            STELLCON(SetLogUnknownToFile),     STELLCON(SetLogRevokedToFile),
            STELLCON(SetLogGoodToFile),        STELLCON(SetLogDebugToEventLog),
            STELLCON(SetLogErrorToEventLog),   STELLCON(SetLogUnknownToEventLog),
            STELLCON(SetLogRevokedToEventLog), STELLCON(SetLogGoodToEventLog)};
}

}  // namespace

// The stretch below the two frames keeps them packed at the top of the page.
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
    // The member pointers are held by address so the loop below can create each box and store it
    // in its member in one step.
    struct Row {
        const char* label;
        QCheckBox** file;
        const char* file_name;
        QCheckBox** event_log;
        const char* event_log_name;
    };
    // This is the on-screen row order (debug, good, unknown, revoked, errors); loading and saving
    // follow LogBoxes() instead, so the two orders are independent.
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
    // Grid row 0 holds the column captions, so event rows start at 1; "Errors", the fifth entry,
    // lands on row 5.
    int line = 1;
    for (const Row& row : rows) {
        *row.file = Named<QCheckBox>(row.file_name);
        *row.event_log = Named<QCheckBox>(row.event_log_name);
        grid->addWidget(new QLabel(QString::fromLatin1(row.label)), line, 0);
        grid->addWidget(*row.file, line, 1, Qt::AlignHCenter);
        grid->addWidget(*row.event_log, line, 2, Qt::AlignHCenter);
        for (QCheckBox* box : {*row.file, *row.event_log})
            connect(box, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
        ++line;
    }
    // The empty column 3 takes the spare width, keeping the label and both check-box columns
    // together at the left.
    grid->setColumnStretch(3, 1);
    cbReqRespBodies = Named<QCheckBox>(
        "cbReqRespBodies", QStringLiteral("Include Request and Response bodies in debug log"));
    connect(cbReqRespBodies, &QCheckBox::toggled, this, [this] { host_.MarkChanged(); });
    // Connected only after cbReqRespBodies exists, since the slot enables or disables it.
    connect(cbLogDebugFile, &QCheckBox::toggled, this, &LoggingTab::DebugFileSwitched);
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

    // pressed fires before the button toggles or reports clicked, so OptionPressed records the
    // state from before the click; RestoreChoice depends on that order.
    for (QRadioButton* option : {oLogHomeDir, oLogCustomDir}) {
        connect(option, &QRadioButton::toggled, this, [this] { host_.MarkChanged(); });
        connect(option, &QRadioButton::pressed, this, &LoggingTab::OptionPressed);
    }
    // Both options sit in the same frame and exclude each other, so the custom option's toggle
    // fires on every switch and is enough to refresh the folder field.
    connect(oLogCustomDir, &QRadioButton::toggled, this, &LoggingTab::ShowFolderChoice);
    connect(oLogHomeDir, &QRadioButton::clicked, this, &LoggingTab::HomeLocationChosen);
    connect(oLogCustomDir, &QRadioButton::clicked, this, &LoggingTab::CustomLocationChosen);
    for (QLineEdit* field : {txtLogDirectory, txtMaxLogSize})
        connect(field, &QLineEdit::textChanged, this, [this] { host_.MarkChanged(); });
    connect(btnSetLogDirectory, &QPushButton::clicked, this, &LoggingTab::BrowseClicked);
    // Runs the same size check that CheckSettings runs, as soon as the field is left.
    OnLeavingField(txtMaxLogSize, [this] { MaxLogSizeLeft(); });
    // Sets the folder field's enabled state before any settings are loaded.
    ShowFolderChoice();
    return frame;
}

// The bodies go to the debug log file only.
void LoggingTab::DebugFileSwitched(bool on) {
    cbReqRespBodies->setEnabled(on);
}

void LoggingTab::MaxLogSizeLeft() {
    // The same rule and library getter as in CheckSettings, so leaving the field and applying
    // judge a value alike.
    CheckNumberField(txtMaxLogSize, kMaxLogSizeRule, STELLCON(GetMaxLogSize), host_);
}

void LoggingTab::ShowFolderChoice() {
    txtLogDirectory->setEnabled(oLogCustomDir->isChecked());
}

void LoggingTab::OptionPressed() {
    // Captured on press, before HomeLocationChosen or CustomLocationChosen can change the option,
    // the folder text or the host's changed mark.
    before_ = {oLogCustomDir->isChecked(), txtLogDirectory->text(), host_.Changed()};
}

void LoggingTab::BrowseClicked() {
    BrowseLogDirectory();
}

void LoggingTab::HomeLocationChosen() {
    oLogHomeDir->setChecked(true);
    btnSetLogDirectory->setEnabled(false);
    const QString home = ReadText(STELLCON(GetUserHomeLogDir));
    // An empty home folder disables "Default Location" and moves to the custom branch; the option
    // stays disabled until LoadSettings sets it again.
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
    // A stored custom folder is shown as it is; with none, the browser opens at once so the option
    // is never left without a folder.
    if (!custom.isEmpty()) {
        ShowLogDirectory(custom);
    } else {
        // Cleared first so the home folder is not left showing while the browser is open.
        ShowLogDirectory(QString());
        // A cancelled browser undoes the whole pick, and returning here skips the changed mark
        // below.
        if (!BrowseLogDirectory()) {
            RestoreChoice();
            return;
        }
    }
    host_.MarkChanged();
}

// A cancelled browser that an option opened: the option, the folder and the changed mark go
// back to what they were before the pick, when that option can still be chosen.
void LoggingTab::RestoreChoice() {
    // RestoreOption's result decides whether "Browse..." is enabled after the option is put back.
    btnSetLogDirectory->setEnabled(RestoreOption(before_, oLogHomeDir, oLogCustomDir));
    ShowFolderChoice();
    ShowLogDirectory(before_.folder);
    host_.RestoreChanged(before_.changed);
}

std::array<QCheckBox*, 5> LoggingTab::FileBoxes() const {
    // Debug, errors, unknown, revoked, good: the same order as the first five entries of
    // LogGetters().
    return {cbLogDebugFile, cbLogErrorsFile, cbLogUnknownFile, cbLogRevokedFile, cbLogGoodFile};
}

std::array<QCheckBox*, 5> LoggingTab::EventLogBoxes() const {
    return {cbLogDebugEventLog, cbLogErrorsEventLog, cbLogUnknownEventLog, cbLogRevokedEventLog,
            cbLogGoodEventLog};
}

void LoggingTab::ShowLogDirectory(const QString& folder) {
    txtLogDirectory->setText(folder);
    // The tool tip repeats the folder so a path wider than the field can still be read in full.
    txtLogDirectory->setToolTip(folder);
}

bool LoggingTab::BrowseLogDirectory() {
    QString folder;
    // On cancel the field keeps its text and false tells CustomLocationChosen to restore the
    // earlier choice.
    if (!BrowseWritableFolder(host_.Owner(), kLogFolderTitle, &folder))
        return false;
    ShowLogDirectory(folder);
    return true;
}

bool LoggingTab::CheckCustomLogDir() {
    // A folder the user cannot change (the tab is locked) keeps what is stored.
    if (!oLogCustomDir->isChecked() || !txtLogDirectory->isEnabled())
        return true;
    if (!CheckCustomFolder(true, txtLogDirectory->text(), kTabLogging,
                           "Custom Log Directory cannot be empty.", host_))
        return false;
    const QString folder = txtLogDirectory->text().trimmed();
    // The trimmed text is tested, the same text SaveSettings stores; on failure the tab is shown,
    // the message given and focus put in the field.
    if (Succeeded(STELLCON(TestDirForWritingA)(LibraryText(folder).c_str())))
        return true;
    // Switches to this tab first so the message and the focused field are visible together.
    host_.ShowTab(kTabLogging);
    desktop::ShowMessageBox(
        QStringLiteral("Invalid Value"),
        QStringLiteral("No permission to write to the Custom Log Directory \"%1\": the logs "
                       "would go to another folder. Please choose a folder you can write to.")
            .arg(folder),
        stelltext::kMbOk, host_.Owner());
    txtLogDirectory->setFocus();
    return false;
}

std::array<QCheckBox*, 10> LoggingTab::LogBoxes() const {
    const auto file = FileBoxes();
    const auto event_log = EventLogBoxes();
    // File boxes fill indices 0 to 4 and event-log boxes 5 to 9; for example index 3 is the
    // revoked file box and index 8 the revoked event-log box, matching GetLogRevokedToFile and
    // GetLogRevokedToEventLog at the same indices.
    return {file[0],      file[1],      file[2],      file[3],      file[4],
            event_log[0], event_log[1], event_log[2], event_log[3], event_log[4]};
}

void LoggingTab::ClearSettings() {
    for (QCheckBox* box : LogBoxes())
        box->setChecked(false);
    cbReqRespBodies->setChecked(false);
    txtMaxLogSize->clear();
    // A cleared page shows the default option with "Browse..." off and no folder.
    oLogHomeDir->setChecked(true);
    btnSetLogDirectory->setEnabled(false);
    ShowLogDirectory(QString());
}

void LoggingTab::LoadSettings() {
    const auto boxes = LogBoxes();
    const auto getters = LogGetters();
    for (size_t i = 0; i < boxes.size(); ++i)
        ShowFlag(boxes[i], getters[i]());
    ShowFlag(cbReqRespBodies, STELLCON(GetIncludeBodyLogging)());
    // Set explicitly, because toggled only fires on a change: a debug box already in its loaded
    // state would otherwise leave the bodies box in a stale state.
    cbReqRespBodies->setEnabled(cbLogDebugFile->isChecked());
    ShowNumber(txtMaxLogSize, STELLCON(GetMaxLogSize)());

    // Without a log folder of the scope's own, the custom folder is the only choice.
    const int32_t home_length = TextLength(STELLCON(GetUserHomeLogDir));
    oLogHomeDir->setEnabled(home_length > 0);
    if (home_length <= 0) {
        STELLCON(SetUseUserHomeForLogging)(LibraryFlag(false));
        oLogCustomDir->setChecked(true);
        btnSetLogDirectory->setEnabled(true);
    }
    if (STELLCON(GetUseUserHomeForLogging)() != 0) {
        oLogHomeDir->setChecked(true);
        btnSetLogDirectory->setEnabled(false);
        ShowLogDirectory(ReadText(STELLCON(GetUserHomeLogDir), home_length));
    } else {
        oLogCustomDir->setChecked(true);
        btnSetLogDirectory->setEnabled(true);
        const QString custom = ReadText(STELLCON(GetCustomLogDir));
        if (!custom.isEmpty())
            ShowLogDirectory(custom);
    }
}

bool LoggingTab::CheckSettings() {
    // && stops at the first failure, so only one message is shown and the folder is checked only
    // when the size passes.
    return CheckNumberField(txtMaxLogSize, kMaxLogSizeRule, STELLCON(GetMaxLogSize), host_) &&
           CheckCustomLogDir();
}

void LoggingTab::SaveSettings() {
    const auto boxes = LogBoxes();
    const auto setters = LogSetters();
    for (size_t i = 0; i < boxes.size(); ++i)
        setters[i](FlagOf(boxes[i]));
    STELLCON(SetIncludeBodyLogging)(FlagOf(cbReqRespBodies));
    STELLCON(SetMaxLogSize)(NumberOf(txtMaxLogSize));
    // The default folder is stored as use-home on with a null directory; a custom one stores the
    // trimmed text, as CheckCustomLogDir tested it.
    if (oLogHomeDir->isChecked()) {
        STELLCON(SetUseUserHomeForLogging)(LibraryFlag(true));
        STELLCON(SetLogDirectoryA)(nullptr);
    } else {
        STELLCON(SetUseUserHomeForLogging)(LibraryFlag(false));
        STELLCON(SetLogDirectoryA)(LibraryText(txtLogDirectory->text().trimmed()).c_str());
    }
}

}  // namespace console
