/*
 * Builds QMessageBox dialogs from message-box flags and message ids. MakeBox chooses icon and
 * buttons from the flag masks, strips trailing line breaks, appends a log line when the log
 * variable names a file, and tags the box with its object name and ids; ShowBox runs it modally,
 * while OpenBox shows it modeless and reports the answer through a callback. AnswerOf maps the
 * pressed standard button back to its answer, falling back to the set's negative answer. The
 * public functions format texts from message ids or take them as given, and
 * InstallMessageBoxHandler sends the library's own boxes through ShowBox.
 */
#include "desktop/message_boxes.h"
#include "desktop/qt_text.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace desktop {
namespace {

// The buttons of a set, first the default one, with the answer each gives.
std::vector<std::pair<QMessageBox::StandardButton, int>> ButtonsOf(uint32_t flags) {
    using B = QMessageBox;
    // Only the type bits choose the set; kMbYesNo | kMbIconQuestion picks Yes and No, and an
    // unknown type falls back to OK alone.
    switch (flags & stelltext::kMbTypeMask) {
        case stelltext::kMbOkCancel:
            return {{B::Ok, stelltext::kIdOk}, {B::Cancel, stelltext::kIdCancel}};
        case stelltext::kMbAbortRetryIgnore:
            return {{B::Abort, stelltext::kIdAbort},
                    {B::Retry, stelltext::kIdRetry},
                    {B::Ignore, stelltext::kIdIgnore}};
        case stelltext::kMbYesNoCancel:
            return {{B::Yes, stelltext::kIdYes},
                    {B::No, stelltext::kIdNo},
                    {B::Cancel, stelltext::kIdCancel}};
        case stelltext::kMbYesNo:
            return {{B::Yes, stelltext::kIdYes}, {B::No, stelltext::kIdNo}};
        case stelltext::kMbRetryCancel:
            return {{B::Retry, stelltext::kIdRetry}, {B::Cancel, stelltext::kIdCancel}};
        default:
            return {{B::Ok, stelltext::kIdOk}};
    }
}

QMessageBox::Icon IconOf(uint32_t flags) {
    // Icon bits that match none of these show no icon.
    switch (flags & kMbIconMask) {
        case kMbIconStop:
            return QMessageBox::Critical;
        case kMbIconQuestion:
            return QMessageBox::Question;
        case kMbIconExclamation:
            return QMessageBox::Warning;
        case kMbIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

void AppendToBoxLog(stelltext::MessageId caption_id, stelltext::MessageId text_id,
                    const QString& caption, const QString& text) {
    // Logging is off unless the variable holds a non-empty path; a file that cannot be opened is
    // skipped without a message.
    const char* path = std::getenv(kMessageBoxLogVariable);
    if (path == nullptr || *path == '\0')
        return;
    QFile log(QString::fromLocal8Bit(path));
    if (!log.open(QIODevice::Append | QIODevice::Text))
        return;
    QString flat = text;
    // CRLF is replaced first so it becomes one "\n" marker rather than two.
    flat.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"))
        .replace(u'\n', QStringLiteral("\\n"));
    // Ids are written as 8 zero-padded hex digits: caption id 0x12 and text id 0x34 give
    // "0x00000012 0x00000034", then a tab, the caption, a tab and the flattened text.
    const QString line = QStringLiteral("0x%1 0x%2\t%3\t%4\n")
                             .arg(caption_id, 8, 16, QLatin1Char('0'))
                             .arg(text_id, 8, 16, QLatin1Char('0'))
                             .arg(caption, flat);
    log.write(line.toUtf8());
}

// Message-table texts end in a line break; shown, it would be an empty last line.
QString Shown(QString text) {
    // Trailing CR and LF are stripped in any order, so "Text\r\n\r\n" becomes "Text".
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

std::unique_ptr<QMessageBox> MakeBox(stelltext::MessageId caption_id, stelltext::MessageId text_id,
                                     const QString& caption, const QString& text, uint32_t flags,
                                     QWidget* parent) {
    const QString shown = Shown(text);
    AppendToBoxLog(caption_id, text_id, caption, shown);
    auto box =
        std::make_unique<QMessageBox>(IconOf(flags), caption, shown, QMessageBox::NoButton, parent);
    box->setObjectName(kMessageBoxObjectName);
    // The ids let the shown message be identified from the box; boxes with direct text carry 0.
    box->setProperty("captionId", caption_id);
    box->setProperty("textId", text_id);
    if (flags & kMbTopmost)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    const auto buttons = ButtonsOf(flags);
    // The button whose answer equals the set's negative one becomes the Escape button.
    const int negative = stelltext::NegativeButton(flags);
    for (const auto& [button, answer] : buttons) {
        QPushButton* added = box->addButton(button);
        if (answer == negative)
            box->setEscapeButton(added);
    }
    box->setDefaultButton(buttons.front().first);
    return box;
}

// The answer of the button that closed the box; the set's negative one when none did.
int AnswerOf(const QMessageBox& box, uint32_t flags) {
    // With no clicked button, standardButton gives NoButton, which matches no entry and falls
    // through to the negative answer.
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const auto& [button, answer] : ButtonsOf(flags)) {
        if (pressed == button)
            return answer;
    }
    return stelltext::NegativeButton(flags);
}

int ShowBox(stelltext::MessageId caption_id, stelltext::MessageId text_id, const QString& caption,
            const QString& text, uint32_t flags, QWidget* parent) {
    // Owned here and deleted on return, after its answer has been read.
    const auto box = MakeBox(caption_id, text_id, caption, text, flags, parent);
    box->exec();
    return AnswerOf(*box, flags);
}

QMessageBox* OpenBox(stelltext::MessageId caption_id, stelltext::MessageId text_id,
                     const QString& caption, const QString& text, uint32_t flags,
                     std::function<void(int)> answered) {
    // Released to Qt: WA_DeleteOnClose deletes the box once it closes; it has no parent window.
    QMessageBox* box = MakeBox(caption_id, text_id, caption, text, flags, nullptr).release();
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box itself is the context object, so the connection ends with the box.
    QObject::connect(box, &QDialog::finished, box, [box, flags, answered = std::move(answered)] {
        if (answered)
            answered(AnswerOf(*box, flags));
    });
    box->show();
    // The returned pointer is good only until the box closes and is deleted.
    return box;
}

}  // namespace

int ShowMessageBox(stelltext::MessageId caption_id, stelltext::MessageId text_id, uint32_t flags,
                   std::span<const stelltext::MessageArg> args, QWidget* parent) {
    // Captions are formatted without arguments; only the text takes args.
    const QString caption = ToQString(stelltext::FormatMessageText(caption_id, {}));
    const QString text = ToQString(stelltext::FormatMessageText(text_id, args));
    return ShowBox(caption_id, text_id, caption, text, flags, parent);
}

int ShowMessageBox(const QString& caption, const QString& text, uint32_t flags, QWidget* parent) {
    // Ids of 0 mark boxes with direct text in the log and in the box properties.
    return ShowBox(0, 0, caption, text, flags, parent);
}

QMessageBox* OpenMessageBox(stelltext::MessageId caption_id, stelltext::MessageId text_id,
                            uint32_t flags, std::span<const stelltext::MessageArg> args,
                            std::function<void(int)> answered) {
    const QString caption = ToQString(stelltext::FormatMessageText(caption_id, {}));
    const QString text = ToQString(stelltext::FormatMessageText(text_id, args));
    return OpenBox(caption_id, text_id, caption, text, flags, std::move(answered));
}

QMessageBox* OpenMessageBox(const QString& caption, const QString& text, uint32_t flags,
                            std::function<void(int)> answered) {
    return OpenBox(0, 0, caption, text, flags, std::move(answered));
}

void InstallMessageBoxHandler() {
    // The library's boxes show modally, with no owner and with ids of 0.
    stelltext::SetMessageBoxHandler(
        [](std::u16string_view caption, std::u16string_view text, uint32_t flags) {
            return ShowBox(0, 0, ToQString(caption), ToQString(text), flags, nullptr);
        });
}

}  // namespace desktop
