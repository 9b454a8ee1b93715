/*
 * Runs the settings editor's main window: it decides which editions are on, asks the support
 * library to start the console, picks a mode and fills the scope list, then loads the first scope
 * that can be read into every tab. Choosing another scope asks about unsaved edits, has the
 * library load that scope, and refills the tabs. Apply and OK run every tab's check, then every
 * tab's save, then the library's save for the scope being edited. The Apply button's enabled state
 * is the one unsaved-changes flag that the tabs, the prompts and OK all read. Cancel, Escape and
 * closing the window all end in one unload of the library.
 */
#include "console/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/help_guide.h"
#include "console/library_calls.h"
#include "console/tab_policy.h"
#include "console/tabs/about_tab.h"
#include "console/tabs/crl_cache_tab.h"
#include "console/tabs/fallback_responder.h"
#include "console/tabs/general_tab.h"
#include "console/tabs/logging_tab.h"
#include "console/tabs/notification_tab.h"
#include "console/tabs/responders_tab.h"
#include "console/tabs/tab_widgets.h"
#include "console/tabs/timing_tab.h"
#include "console/tabs/trust_tab.h"
#include "desktop/message_boxes.h"
#include "messages/message_box.h"
#include "platform/identity.h"

namespace console {
namespace {

// The window's starting size; the top bar picture is drawn at the same width, so at this size no
// stretching is needed.
constexpr QSize kWindowSize(640, 600);
constexpr QSize kTopBarSize(640, 48);
constexpr QSize kSplashSize(200, 150);
// Fractions of a list's minimum width given to its first column; for example, a list 400 pixels
// wide at minimum gets a 392-pixel column at 0.98 and a 360-pixel column at 0.9.
constexpr double kTrustedColumnShare = 0.98;
constexpr double kIssuerColumnShare = 0.9;
constexpr char kDesignedName[] = "Stellwick";

// Caption shared by the load failure, the revert failure and other warnings in this file.
constexpr char kWarningCaption[] = "Stellwick Warning";
constexpr char kSaveFailedText[] = "An error was encountered saving the settings.";
// After the save error, for an administrator who is not root: why a machine scope was refused.
constexpr char kRootNeededHint[] =
    "The \"Default\" and \"System User\" settings can only be saved by root: start the console "
    "as root, with the menu entry's action \"Management Console (Administrator)\" or through "
    "pkexec.";
// Shown only when there is no current user entry, which is the case for root that no user started.
constexpr char kRootScopeText[] = "Checks made as root use the \"System User\" settings.";

// The pictures the window shows unless a mode brings its own.
QPixmap DesignedPicture(QSize size, int text_size, Qt::Alignment alignment) {
    // The pixmap is painted edge to edge by the gradient, so its uninitialised contents never
    // show.
    QPixmap picture(size);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
    gradient.setColorAt(1, QColor(0x3f, 0x7c, 0xac));
    painter.fillRect(picture.rect(), gradient);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(text_size);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // 12 pixels are kept free at the left and right, so left-aligned text does not touch the edge.
    painter.drawText(picture.rect().adjusted(12, 0, -12, 0), alignment,
                     QString::fromLatin1(kDesignedName));
    return picture;
}

// The top bar: its picture at its own size, and beyond it, when the window is wider, the
// picture's last column drawn on to the bar's end.
class TopPicture : public QLabel {
  protected:
    // Replaces QLabel's painting, so the pixmap is never scaled; it is centred vertically and
    // drawn at its own size from the left edge.
    void paintEvent(QPaintEvent*) override {
        const QPixmap picture = pixmap();
        if (picture.isNull())
            return;
        QPainter painter(this);
        // With the 48-pixel bar and a 48-pixel picture this is 0; a shorter custom picture is
        // centred, for example 40 pixels gives 4.
        const int top = (height() - picture.height()) / 2;
        painter.drawPixmap(0, top, picture);
        if (width() > picture.width()) {
            // Fills the rest of the bar with the picture's last column stretched sideways; for
            // example, at 800 pixels wide with a 640-pixel picture, x 640 to 799 repeat column
            // 639.
            painter.drawPixmap(
                QRect(picture.width(), top, width() - picture.width(), picture.height()), picture,
                QRect(picture.width() - 1, 0, 1, picture.height()));
        }
    }
};

}  // namespace

// Only a given account name creates the current user entry; without one, that scope is never added
// and the root scope label is shown instead.
MainWindow::MainWindow(QString command_line, std::optional<QString> account_name)
    : QWidget(nullptr, Qt::Window), command_line_(std::move(command_line)) {
    if (account_name)
        current_user_entry_ = CurrentUserEntry(*account_name);
    setObjectName(QStringLiteral("frmMain"));
    // The full mode's title is a default only; Start sets the title again for the mode it picks.
    setWindowTitle(QString::fromLatin1(LayoutOf(ConsoleMode::kFull).title));
    BuildWindow();
}

// For root, the user who started it is looked up; root with no such user gets none. An account
// that cannot be found gives an empty name rather than none, so the current user's entry is still
// added, with empty text.
std::optional<QString> MainWindow::CurrentAccountName() {
    uid_t uid = platform::ThreadEffectiveUid();
    if (uid == platform::kSystemUid) {
        const std::optional<uid_t> invoking = platform::InvokingUser();
        if (!invoking)
            return std::nullopt;
        uid = *invoking;
    }
    const auto account = platform::AccountByUid(uid);
    return account ? QString::fromStdString(account->login) : QString();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildWindow() {
    resize(kWindowSize);
    // Object names matter beyond looks: ApplyTabPolicy finds the controls to disable by these
    // names.
    picTopBar = Named<TopPicture>("picTopBar");
    picTopBar->setFixedHeight(kTopBarSize.height());
    picTopBar->setPixmap(DesignedPicture(kTopBarSize, 24, Qt::AlignLeft | Qt::AlignVCenter));
    lblUser = Named<QLabel>("lblUser", QStringLiteral("User:"));
    cmbUser = Named<QComboBox>("cmbUser");
    cmbUser->setMinimumWidth(180);
    lblUserName = Named<QLabel>("lblUserName");
    // Hidden until a mode shows a fixed scope name in place of the list.
    lblUserName->hide();
    lblRootScope = Named<QLabel>("lblRootScope", QString::fromLatin1(kRootScopeText));
    lblRootScope->setVisible(!current_user_entry_);
    btnUseDefaults = Named<QPushButton>("btnUseDefaults", QStringLiteral("Use Default Settings"));
    btnExport = Named<QPushButton>("btnExport", QStringLiteral("Create Installer"));
    // Enabled only while a machine scope is selected and export is allowed; see ScopeSelected.
    btnExport->setEnabled(false);

    tbMain = Named<QTabWidget>("tbMain");
    general = new GeneralTab(*this, tbMain);
    responders = new RespondersTab(*this, tbMain);
    trust = new TrustTab(*this, tbMain);
    timing = new TimingTab(*this, tbMain);
    notification = new NotificationTab(*this, tbMain);
    logging = new LoggingTab(*this, tbMain);
    crlCache = new CrlCacheTab(*this, tbMain);
    about = new AboutTab(tbMain);
    // The tab index constants used by ShowMode and ShowTab refer to positions in this order, so a
    // tab added or moved here must be matched there.
    tbMain->addTab(general, QStringLiteral("General"));
    tbMain->addTab(responders, QStringLiteral("Responders"));
    tbMain->addTab(trust, QStringLiteral("Trust"));
    tbMain->addTab(timing, QStringLiteral("Timing"));
    tbMain->addTab(notification, QStringLiteral("Notification"));
    tbMain->addTab(logging, QStringLiteral("Logging"));
    tbMain->addTab(crlCache, QStringLiteral("CRL Cache"));
    tbMain->addTab(about, QStringLiteral("About"));
    general->picSplash->setPixmap(DesignedPicture(kSplashSize, 30, Qt::AlignCenter));

    btnHelp = Named<QPushButton>("btnHelp", QStringLiteral("Help"));
    btnSave = Named<QPushButton>("btnSave", QStringLiteral("OK"));
    btnCancel = Named<QPushButton>("btnCancel", QStringLiteral("Cancel"));
    btnApply = Named<QPushButton>("btnApply", QStringLiteral("Apply"));
    // Stays disabled until a tab reports an edit through MarkChanged.
    btnApply->setEnabled(false);

    auto* scope = new QHBoxLayout;
    scope->addWidget(lblUser);
    scope->addWidget(cmbUser);
    scope->addWidget(lblUserName);
    scope->addWidget(lblRootScope);
    scope->addStretch(1);
    scope->addWidget(btnUseDefaults);
    scope->addWidget(btnExport);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(btnHelp);
    bottom->addStretch(1);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnCancel);
    bottom->addWidget(btnApply);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(picTopBar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(scope);
    body->addWidget(tbMain, 1);
    body->addLayout(bottom);
    layout->addLayout(body, 1);

    // Fires on every index change that is not blocked; AddScope, SelectFirstScope and
    // ReturnToCurrentScope block it so that only real user choices come here.
    connect(cmbUser, &QComboBox::currentIndexChanged, this, &MainWindow::ScopeSelected);
    connect(btnApply, &QPushButton::clicked, this, &MainWindow::ApplyClicked);
    connect(btnSave, &QPushButton::clicked, this, &MainWindow::SaveClicked);
    connect(btnCancel, &QPushButton::clicked, this, &MainWindow::Quit);
    connect(btnUseDefaults, &QPushButton::clicked, this, &MainWindow::UseDefaultsClicked);
    connect(btnHelp, &QPushButton::clicked, this, &MainWindow::HelpClicked);
    connect(btnExport, &QPushButton::clicked, this, &MainWindow::ExportClicked);
    // Escape goes through Cancel's click, so it quits the same way Cancel does.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, btnCancel,
            &QPushButton::click);
    ConnectFallbackResponder(*responders, *this);
}

void MainWindow::HelpClicked() {
    // The administrator check is asked of the library only for a desktop-only console; otherwise
    // false is passed.
    const bool desktop_only = enableDesktop && !enableServer;
    const auto guide =
        GuideFor(enableServer, enableDesktop, desktop_only && Succeeded(STELLCON(IsAdmin)()));
    // When no guide fits the editions, the button does nothing.
    if (guide)
        OpenGuide(QCoreApplication::applicationDirPath(), *guide, this);
}

bool MainWindow::FileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

bool MainWindow::Start() {
    // Export needs both an administrator and the installer template on disk; the template is
    // checked once, at start-up.
    exportAllowed_ =
        Succeeded(STELLCON(IsAdmin)()) && FileExists(QString::fromLatin1(kInstallerTemplate));
    enableServer = false;
    enableDesktop = false;
    msiBrowsePath.clear();
    msiSavePath.clear();
    // A library that reports a single edition wins over the command line; only when it reports
    // neither does the command line choose the editions.
    if (Succeeded(STELLCON(IsOnlyDesktop)())) {
        enableDesktop = true;
    } else if (Succeeded(STELLCON(IsOnlyServer)())) {
        enableServer = true;
    } else {
        const Editions editions = EditionsFromCommandLine(command_line_);
        enableServer = editions.server;
        enableDesktop = editions.desktop;
    }

    // The library gets the native window id and the command line; any answer other than 1 from
    // Low16 ends the start-up before any scope is loaded.
    const int32_t run = STELLCON(RunManagementConsole)(static_cast<uintptr_t>(winId()),
                                                       LibraryText(command_line_).c_str());
    if (Low16(run) != 1) {
        Quit();
        return false;
    }

    const ConsoleMode mode = ModeOf({enableServer, enableDesktop});
    if (mode == ConsoleMode::kServerOnly) {
        const bool debug = Succeeded(STELLCON(IsDebugBuild)());
        const bool admin = Succeeded(STELLCON(IsAdmin)());
        // A debug build lets a non-administrator into the server-only console.
        if (!debug && !admin) {
            desktop::ShowMessageBox(
                QString::fromLatin1(LayoutOf(mode).title),
                QStringLiteral("The DravE Management Console requires Administrator privileges to "
                               "run."),
                stelltext::kMbOk, this);
            Quit();
            return false;
        }
    }

    // Clearing emits an index change of -1, which ScopeSelected ignores.
    cmbUser->clear();
    switch (mode) {
        case ConsoleMode::kServerOnly:
            SetupServerMode();
            break;
        case ConsoleMode::kDesktopOnly:
            SetupDesktopMode();
            break;
        case ConsoleMode::kFull:
            SetupFullMode();
            break;
    }
    // No scope could be loaded (and the user was told why): nothing to edit.
    if (!current_scope_) {
        Quit();
        return false;
    }
    if (Succeeded(STELLCON(IsDebugBuild)()))
        setWindowTitle(QString::fromLatin1(kDebugTitle));
    // The button is hidden outright when export is not allowed, and is not just disabled.
    btnExport->setVisible(exportAllowed_);
    ShowVersions();
    SetUpListColumns();
    return true;
}

// The current user's entry text is empty when there is no such entry, and any scope value outside
// the three cases also gives an empty text.
QString MainWindow::EntryText(Scope scope) const {
    switch (scope) {
        case Scope::kCurrentUser:
            return current_user_entry_.value_or(QString());
        case Scope::kDefault:
            return QString::fromLatin1(kDefaultEntry);
        case Scope::kSystemUser:
            return QString::fromLatin1(kSystemUserEntry);
    }
    return {};
}

bool MainWindow::AddScope(Scope scope) {
    if (scope == Scope::kCurrentUser && !current_user_entry_)
        return false;
    // Without the blocker, adding the first item would select it and load that scope at once,
    // before the mode's setup chose what to load.
    const QSignalBlocker quiet(cmbUser);
    cmbUser->addItem(EntryText(scope), static_cast<int>(scope));
    return true;
}

// An entry whose settings cannot be read (the user was told why) gives way to the next one, so
// that a damaged scope does not keep the others from being edited.
void MainWindow::SelectFirstScope(int from) {
    // The loop stops as soon as one load succeeds. A failed load resets the list's index through
    // ReturnToCurrentScope, and the next entry is then tried.
    for (int index = from; index < cmbUser->count() && !current_scope_; ++index) {
        {
            // The index is set quietly and ScopeSelected is called directly, so that each entry is
            // tried exactly once.
            const QSignalBlocker quiet(cmbUser);
            cmbUser->setCurrentIndex(index);
        }
        ScopeSelected(index);
    }
}

void MainWindow::SetupServerMode() {
    const ModeLayout layout = LayoutOf(ConsoleMode::kServerOnly);
    setWindowTitle(QString::fromLatin1(layout.title));
    // The server console edits only the system user; when that scope cannot be loaded, nothing is
    // selected and Start quits.
    AddScope(Scope::kSystemUser);
    SelectFirstScope();
    cmbUser->hide();
    lblUser->hide();
    lblUserName->setText(QString::fromLatin1(kServerScopeLabel));
    lblUserName->show();
    btnUseDefaults->hide();
    ShowMode(layout);
}

void MainWindow::SetupDesktopMode() {
    const ModeLayout layout = LayoutOf(ConsoleMode::kDesktopOnly);
    setWindowTitle(QString::fromLatin1(layout.title));
    AddScope(Scope::kCurrentUser);
    // This is 0 or 1, so the second selection below starts at the Default entry and tries it only
    // when the current user's scope could not be loaded.
    const int user_entries = cmbUser->count();
    SelectFirstScope();
    const bool admin = Succeeded(STELLCON(IsAdmin)());
    if (admin)
        AddScope(Scope::kDefault);
    SelectFirstScope(user_entries);
    lblUser->show();
    // Non-administrators see their account name as a fixed label instead of a one-entry list.
    cmbUser->setVisible(admin);
    lblUserName->setVisible(!admin);
    if (!admin)
        lblUserName->setText(current_user_entry_.value_or(QString()));
    ShowMode(layout);
}

void MainWindow::SetupFullMode() {
    // A non-administrator gets the desktop mode's list and layout even when both editions are on.
    if (!Succeeded(STELLCON(IsAdmin)())) {
        SetupDesktopMode();
        return;
    }
    setWindowTitle(QString::fromLatin1(LayoutOf(ConsoleMode::kFull).title));
    AddScope(Scope::kCurrentUser);
    AddScope(Scope::kDefault);
    AddScope(Scope::kSystemUser);
    // ShowMode is not called in full mode, so every tab stays visible and the designed pictures
    // stay.
    SelectFirstScope();
    cmbUser->show();
    lblUser->show();
    lblUserName->hide();
    // Help stays off in full mode, since HelpClicked is reachable only through this button.
    btnHelp->setEnabled(false);
}

// The tabs a mode turns off are hidden and their controls out of use; the mode's pictures take
// the designed ones' places when they are there.
void MainWindow::ShowMode(const ModeLayout& layout) {
    tbMain->setTabVisible(kTabNotification, layout.notification_tab);
    tbMain->widget(kTabNotification)->setEnabled(layout.notification_tab);
    tbMain->setTabVisible(kTabCRLCache, layout.crl_cache_tab);
    tbMain->widget(kTabCRLCache)->setEnabled(layout.crl_cache_tab);
    const QString top = QString::fromLatin1(layout.top_picture);
    // A mode picture whose file is missing keeps the designed picture in place.
    if (FileExists(top))
        picTopBar->setPixmap(QPixmap(top));
    const QString splash = QString::fromLatin1(layout.splash_picture);
    if (FileExists(splash))
        general->picSplash->setPixmap(QPixmap(splash));
}

void MainWindow::ShowVersions() {
    QString version = ReadText(STELLCON(GetVersionNumber));
    QString build = ReadText(STELLCON(GetBuildNumber));
    const QString name = ReadText(STELLCON(GetVBBrandedName));
    // Placeholders take the place of a version or build number that the library leaves empty.
    if (version.isEmpty())
        version = QStringLiteral("XXX");
    if (build.isEmpty())
        build = QStringLiteral("XX");
    general->lblVersion->setText(QStringLiteral("Version ") + version);
    about->lblFullVersion->setText(QStringLiteral("Version ") + version +
                                   QStringLiteral(" build ") + build);
    about->lblBrandedName->setText(name);
}

// The columns take their share of the lists' designed widths (the lists may grow wider).
void MainWindow::SetUpListColumns() {
    QTreeWidget* trusted = trust->lbTrustedCerts;
    trusted->setHeaderLabels({QStringLiteral("Trusted Certs")});
    trusted->setColumnWidth(0, qRound(trusted->minimumWidth() * kTrustedColumnShare));
    QTreeWidget* issuers = responders->lvIssuerMappings;
    issuers->setHeaderLabels({QStringLiteral("Issuer")});
    issuers->setColumnWidth(0, qRound(issuers->minimumWidth() * kIssuerColumnShare));
    // The issuer list shows its header label nowhere; the label only names the column.
    issuers->setHeaderHidden(true);
}

// Both arrays hold the same seven tabs and leave out About; only their order differs.
std::array<SettingsPage*, 7> MainWindow::Pages() const {
    return {general, responders, trust, timing, notification, logging, crlCache};
}

std::array<SettingsPage*, 7> MainWindow::CheckOrder() const {
    return {responders, general, trust, timing, notification, logging, crlCache};
}

// Every tab shows the working copy; nothing the tabs did while they were filled counts as a
// change.
void MainWindow::LoadSettings() {
    // Tabs read this flag through LoadingSettings, so edits made while filling them are not
    // reported as changes.
    loading_ = true;
    for (SettingsPage* page : Pages())
        page->ClearSettings();
    // Apply is disabled both before and after loading, so that any MarkChanged a tab makes while
    // loading is undone.
    btnApply->setEnabled(false);
    for (SettingsPage* page : Pages())
        page->LoadSettings();
    ShowTab(kTabGeneral);
    // Use Default Settings is enabled unless the library's answer to the defaults question has a
    // positive low part.
    btnUseDefaults->setEnabled(Low16(STELLCON(IsDefaultSettings)()) <= 0);
    btnApply->setEnabled(false);
    loading_ = false;
}

void MainWindow::ScopeSelected(int index) {
    // -1 arrives when the list is cleared or left with no selection.
    if (index < 0)
        return;
    const auto selected = static_cast<Scope>(cmbUser->itemData(index).toInt());
    if (current_scope_ == selected)
        return;
    // A declined prompt, a refused save or a failed load leaves the working copy and the tabs on
    // the old scope, and puts the list back to match.
    if (!ConfirmSwitchUser() || !LoadScope(selected)) {
        ReturnToCurrentScope();
        return;
    }
    switch (selected) {
        case Scope::kSystemUser:
            btnExport->setEnabled(exportAllowed_);
            btnUseDefaults->hide();
            notification->HideNotificationTypes();
            break;
        case Scope::kDefault:
            btnExport->setEnabled(exportAllowed_);
            btnUseDefaults->hide();
            notification->ShowNotificationTypes();
            break;
        case Scope::kCurrentUser:
            btnExport->setEnabled(false);
            btnUseDefaults->show();
            notification->ShowNotificationTypes();
            break;
    }
    // The tabs are filled before current_scope_ changes, so a tab that reads currentScope() while
    // loading still sees the previous scope.
    LoadSettings();
    current_scope_ = selected;
    // The policy only ever disables controls, and it runs after each load.
    ApplyTabPolicy();
}

bool MainWindow::ConfirmSwitchUser() {
    // With no unsaved edits there is nothing to ask.
    if (!btnApply->isEnabled())
        return true;
    const int answer = desktop::ShowMessageBox(
        QStringLiteral("Save Changes"),
        QStringLiteral("Switching users will cause you to lose your changes.\r\n"
                       "Would you like to save your changes before switching users?"),
        stelltext::kMbYesNoCancel, this);
    if (answer == stelltext::kIdYes) {
        // A refused save keeps the edits and the scope they belong to.
        if (!ApplySettings())
            return false;
        // Cleared here so that the load which follows starts from a clean state; ScopeSelected
        // then loads the new scope.
        btnApply->setEnabled(false);
        return true;
    }
    // No drops the edits and goes on with the switch, and Cancel or any other answer stops it.
    return answer == stelltext::kIdNo;
}

// The working copy becomes the scope's settings. When the library cannot read what the scope
// has stored it keeps what it held, and so does the window, which says why.
bool MainWindow::LoadScope(Scope scope) {
    int32_t loaded = 0;
    switch (scope) {
        case Scope::kSystemUser:
            loaded = STELLCON(LoadSystemUser)();
            break;
        case Scope::kDefault:
            loaded = STELLCON(LoadDefault)();
            break;
        case Scope::kCurrentUser:
            loaded = STELLCON(LoadCurrentUser)();
            break;
    }
    if (Succeeded(loaded))
        return true;
    QString text =
        QStringLiteral("The settings of \"%1\" could not be loaded.").arg(EntryText(scope));
    // The library's reason is added only when it gives one.
    const QString reason = ReadText(STELLCON(GetLastLoadError));
    if (!reason.isEmpty())
        text += QStringLiteral("\r\n\r\n") + reason;
    // Shown only when an earlier scope is still being edited; at start-up there is none.
    if (current_scope_) {
        text += QStringLiteral("\r\n\r\nThe window keeps the settings of \"%1\".")
                    .arg(EntryText(*current_scope_));
    }
    desktop::ShowMessageBox(QString::fromLatin1(kWarningCaption), text,
                            stelltext::kMbOk | desktop::kMbIconExclamation, this);
    return false;
}

void MainWindow::ReturnToCurrentScope() {
    const QSignalBlocker quiet(cmbUser);
    // Selects the entry of the scope still being edited, or no entry when none has been loaded
    // yet.
    cmbUser->setCurrentIndex(current_scope_ ? cmbUser->findData(static_cast<int>(*current_scope_))
                                            : -1);
}

void MainWindow::ApplyTabPolicy() {
    for (const TabPolicyRow& row : TabPolicy()) {
        // Rows whose tab the library allows are skipped; a name that matches no child widget is
        // ignored.
        if (Succeeded(STELLCON(IsTabEnabledA)(row.tab)))
            continue;
        for (const char* name : row.controls) {
            if (auto* control = findChild<QWidget*>(QString::fromLatin1(name)))
                control->setEnabled(false);
        }
    }
}

bool MainWindow::ApplySettings() {
    // Every check runs before the first write: a refused value leaves the working copy as it was.
    if (!current_scope_)
        return false;
    // A failed check stops the loop at once; the tabs after it are not checked, and no tab saves.
    for (SettingsPage* page : CheckOrder()) {
        if (!page->CheckSettings())
            return false;
    }
    for (SettingsPage* page : Pages())
        page->SaveSettings();
    // The tabs have already written into the working copy by now, so a failed save leaves the
    // edits there while Apply stays enabled.
    return SaveScope();
}

bool MainWindow::SaveScope() {
    int32_t saved = 0;
    switch (*current_scope_) {
        case Scope::kDefault:
            saved = STELLCON(SaveDefault)();
            break;
        case Scope::kSystemUser:
            saved = STELLCON(SaveSystemUser)();
            break;
        case Scope::kCurrentUser:
            saved = STELLCON(SaveCurrentUser)();
            break;
    }
    if (Succeeded(saved))
        return true;
    QString text = QString::fromLatin1(kSaveFailedText);
    // The root hint is added only for a machine scope, when the console is not running as root and
    // the library reports an administrator.
    if (*current_scope_ != Scope::kCurrentUser &&
        platform::ThreadEffectiveUid() != platform::kSystemUid && Succeeded(STELLCON(IsAdmin)()))
        text += QStringLiteral("\r\n\r\n") + QString::fromLatin1(kRootNeededHint);
    desktop::ShowMessageBox(QStringLiteral("Error"), text, stelltext::kMbOk | desktop::kMbIconStop,
                            this);
    return false;
}

void MainWindow::MarkChanged() {
    btnApply->setEnabled(true);
}

bool MainWindow::Changed() const {
    return btnApply->isEnabled();
}

// Puts back a flag that a caller read with Changed, for example around work that calls MarkChanged
// but must not count as an edit.
void MainWindow::RestoreChanged(bool changed) {
    btnApply->setEnabled(changed);
}

void MainWindow::ShowTab(TabIndex tab) {
    tbMain->setCurrentIndex(tab);
}

void MainWindow::ApplyClicked() {
    if (!ApplySettings())
        return;
    // Use Default Settings is enabled after every successful Apply; ScopeSelected keeps it hidden
    // for machine scopes.
    btnApply->setEnabled(false);
    btnUseDefaults->setEnabled(true);
}

void MainWindow::SaveClicked() {
    // OK saves only when there are unsaved edits; a refused save keeps the window open on those
    // edits.
    if (btnApply->isEnabled() && !ApplySettings())
        return;
    Quit();
}

void MainWindow::UseDefaultsClicked() {
    const int answer = desktop::ShowMessageBox(
        QStringLiteral("Revert to Default Settings"),
        QStringLiteral("Reverting to the default settings will undo any changes\r\n"
                       "that you have made to your personal settings.\r\n\r\n"
                       "Would you like to revert to the default settings?"),
        stelltext::kMbYesNo | desktop::kMbIconExclamation, this);
    if (answer != stelltext::kIdYes)
        return;
    // The library removes the stored settings first; only then is the current user's scope loaded
    // again, now from what applies to it.
    if (!Succeeded(STELLCON(ResetCurrentUserToDefaults)())) {
        desktop::ShowMessageBox(QString::fromLatin1(kWarningCaption),
                                QStringLiteral("Your settings could not be reverted to the "
                                               "default settings."),
                                stelltext::kMbOk | desktop::kMbIconExclamation, this);
        return;
    }
    // If this reload fails, LoadScope has already told the user, and the tabs keep showing the
    // edits made before the revert.
    if (!LoadScope(Scope::kCurrentUser))
        return;
    LoadSettings();
    ApplyTabPolicy();
}

void MainWindow::Quit() {
    // close() sends a close event that calls Unload again; the unloaded_ flag makes that second
    // call do nothing.
    Unload();
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    Unload();
    event->accept();
}

// Every way out comes here, and the flag makes sure the library's close call and the closing of
// other windows happen once.
void MainWindow::Unload() {
    if (unloaded_)
        return;
    unloaded_ = true;
    STELLCON(CloseManagementConsole)();
    CloseOtherForms();
}

void MainWindow::CloseOtherForms() {
    // Closes every other visible top-level window, such as open dialogs; windows that are already
    // hidden are left as they are.
    for (QWidget* form : QApplication::topLevelWidgets()) {
        if (form != this && form->isVisible())
            form->close();
    }
}

}  // namespace console
