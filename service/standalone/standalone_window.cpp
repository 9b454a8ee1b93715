/*
 * The dialog that shows the service body's step texts and stops the body on Quit. StartService
 * runs the body on thread_, and the body's thread reaches ShowStepText through ShowStepTextIn.
 * Each step is added to the locked StandaloneText, and at most one queued ShowText is kept
 * pending; it runs on the window's thread and sets the whole text. Quit asks the body to stop and
 * starts ended_timer_, whose CloseWhenEnded accepts the dialog only after RunServiceThread has set
 * service_ended_.
 */
#include "service/standalone/standalone_window.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "messages/message_text.h"

// Resources of a static library are brought in by name, outside any namespace.
static void LoadStandaloneResources() {
    Q_INIT_RESOURCE(standalone);
}

namespace standalone {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 320;

// The callback handed to run_service; `window` is the `this` that RunServiceThread passes with it.
void ShowStepTextIn(void* window, uint32_t id) {
    static_cast<StandaloneWindow*>(window)->ShowStepText(id);
}

}  // namespace

StandaloneWindow::StandaloneWindow(const StwkStandaloneService& service, QWidget* parent)
    : QDialog(parent), service_(service) {
    LoadStandaloneResources();
    setObjectName("StandaloneWindow");
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/standalone/icons/service-48.png")));
    resize(kWidth, kHeight);

    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QString::number(kEditId));
    edit_->setReadOnly(true);
    // Read-only, yet a person can select the steps and copy them.
    edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    quit_ = new QPushButton(QStringLiteral("Quit"), this);
    quit_->setObjectName(QString::number(kQuitId));
    quit_->setDefault(true);
    quit_->setFixedSize(kButtonWidth, kButtonHeight);
    connect(quit_, &QPushButton::clicked, this, &StandaloneWindow::Quit);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(quit_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->addWidget(edit_, 1);
    layout->addLayout(buttons);

    ended_timer_.setInterval(kEndedCheckMs);
    connect(&ended_timer_, &QTimer::timeout, this, &StandaloneWindow::CloseWhenEnded);
    ShowText();
}

StandaloneWindow::~StandaloneWindow() {
    // A joinable thread means StartService ran; the stop request comes first so that join does not
    // wait on a body that keeps running until stopped.
    if (thread_.joinable()) {
        service_.request_stop(service_.context);
        thread_.join();
    }
}

void StandaloneWindow::StartService() {
    if (!thread_.joinable())
        thread_ = std::thread(&StandaloneWindow::RunServiceThread, this);
}

void StandaloneWindow::RunServiceThread() {
    service_status_ = service_.run_service(service_.context, &ShowStepTextIn, this);
    // Set after service_status_ is stored, so a thread that sees service_ended_ true reads the
    // final status.
    service_ended_ = true;
}

void StandaloneWindow::ShowStepText(uint32_t id) {
    text_.AppendStep(stelltext::FormatMessage(id));
    PostText();
}

void StandaloneWindow::AppendText(std::u16string_view text) {
    text_.Append(text);
    PostText();
}

void StandaloneWindow::PostText() {
    // One showing catches up with every append made before it runs.
    if (!text_posted_.exchange(true))
        QMetaObject::invokeMethod(this, &StandaloneWindow::ShowText, Qt::QueuedConnection);
}

void StandaloneWindow::ShowText() {
    // Cleared before the text is read: an append made after this point posts a new ShowText
    // instead of being missed.
    text_posted_ = false;
    edit_->setPlainText(QString::fromStdU16String(text_.Text()));
    // The caret and the view at the newest step.
    edit_->moveCursor(QTextCursor::End);
    QScrollBar* scroll = edit_->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

void StandaloneWindow::Quit() {
    quit_->setEnabled(false);
    service_.request_stop(service_.context);
    ended_timer_.start();
}

void StandaloneWindow::reject() {
    Quit();
}

void StandaloneWindow::CloseWhenEnded() {
    if (!service_ended_)
        return;
    ended_timer_.stop();
    // Ends exec() in StartStandalone, which then reads service_status().
    accept();
}

std::optional<int> StandaloneWindow::service_status() const {
    if (!service_ended_)
        return std::nullopt;
    return service_status_.load();
}

}  // namespace standalone
