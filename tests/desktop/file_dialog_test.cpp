// Cmdlg: its error table, how its filters become the dialog's, the property rules, and real
// dialogs answered as a person answers them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "desktop/file_dialog.h"
#include "tests/support/temp_root.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// NUL separates the fields of a dialog filter, and the folder and names of a multiple selection.
constexpr QChar kNul(u'\0');

// A C string stops at its first NUL, so the tables write NUL as '|' and this swaps each one back;
// for example "a|b||" becomes a, NUL, b, NUL, NUL.
QString Nul(const char* text) {
    return QString::fromLatin1(text).replace(u'|', kNul);
}

// One row of the error table: the dialog's error code, the size it reports as needed (non-zero
// only in the buffer-too-small row), and the number and text Cmdlg should give.
struct ErrorCase {
    uint32_t code;
    uint32_t needed;
    uint32_t number;
    const char* description;
};

class DialogErrors : public testing::TestWithParam<ErrorCase> {};

// The whole CmdlgError is compared, so a right text with a wrong number, or the reverse, fails the
// row.
TEST_P(DialogErrors, NameTheCode) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(CommonDialogError(c.code, c.needed),
              (CmdlgError{c.number, QString::fromLatin1(c.description)}));
}

// Each known code gets kCmdlgErrorNumber and its name, and 0x3003 also appends the needed size,
// here 4660. Codes outside the table, 13 and 0x2000, get kCmdlgUnknownErrorNumber and one generic
// text.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogErrors,
    testing::Values(ErrorCase{1, 0, kCmdlgErrorNumber, "CDERR_STRUCTSIZE"},
                    ErrorCase{9, 0, kCmdlgErrorNumber, "CDERR_MEMALLOCFAILURE"},
                    ErrorCase{12, 0, kCmdlgErrorNumber, "CDERR_REGISTERMSGFAIL"},
                    ErrorCase{0x3002, 0, kCmdlgErrorNumber, "FNERR_INVALIDFILENAME"},
                    ErrorCase{0x3003, 4660, kCmdlgErrorNumber,
                              "FNERR_BUFFERTOOSMALL - Increase MaxFileSize to: 4660"},
                    ErrorCase{0x4001, 0, kCmdlgErrorNumber, "FRERR_BUFFERLENGTHZERO"},
                    ErrorCase{0xFFFF, 0, kCmdlgErrorNumber, "CDERR_DIALOGFAILURE"},
                    ErrorCase{13, 0, kCmdlgUnknownErrorNumber, "Unknown CommonDialog Error"},
                    ErrorCase{0x2000, 0, kCmdlgUnknownErrorNumber, "Unknown CommonDialog Error"}));

struct FilterCase {
    const char* filter;  // '|' stands for NUL
    QStringList expected;
};

class DialogFilters : public testing::TestWithParam<FilterCase> {};

TEST_P(DialogFilters, BecomeQtNameFilters) {
    EXPECT_EQ(FileDialogFilters(Nul(GetParam().filter)), GetParam().expected);
}

// Each filter becomes its description with its patterns in parentheses, *.* shown as *. Patterns
// split by "; " are joined by spaces, and a final pair needs no closing NULs. An empty pattern
// ends the list, so the pair after it is dropped as well.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogFilters,
    testing::Values(FilterCase{"All Files (*.*)|*.*||", {"All Files (*)"}},
                    FilterCase{"Certificate Files (*.cer)|*.cer|All Files (*.*)|*.*||",
                               {"Certificate Files (*.cer)", "All Files (*)"}},
                    FilterCase{"Installers|*.msi; *.mst||", {"Installers (*.msi *.mst)"}},
                    FilterCase{"Text|*.txt", {"Text (*.txt)"}},
                    FilterCase{"No pattern|||Later|*.x||", {}}, FilterCase{"", {}}));

// A new Cmdlg titles itself with the application folder and starts at filter 1, and setting 0
// leaves 1. A maximum file size of 100 is raised to 1024. TrimNull keeps the text before the first
// NUL, or all of it when there is none.
TEST(CmdlgProperties, KeepTheirFloorsAndDefaults) {
    Cmdlg dialog;
    EXPECT_EQ(dialog.DialogTitle(), QApplication::applicationDirPath());
    EXPECT_EQ(dialog.FilterIndex(), 1);
    dialog.SetFilterIndex(0);
    EXPECT_EQ(dialog.FilterIndex(), 1);
    dialog.SetFilterIndex(2);
    EXPECT_EQ(dialog.FilterIndex(), 2);
    EXPECT_EQ(dialog.MaxFileSize(), kDefaultMaxFileSize);
    dialog.SetMaxFileSize(100);
    EXPECT_EQ(dialog.MaxFileSize(), 1024);
    EXPECT_EQ(Cmdlg::TrimNull(Nul("name|rest")), QStringLiteral("name"));
    EXPECT_EQ(Cmdlg::TrimNull(QStringLiteral("whole")), QStringLiteral("whole"));
}

// Answers the next file dialog that opens: `answer` picks the files or rejects it.
void AnswerDialog(std::function<void(QFileDialog*)> answer) {
    // The dialog runs a modal loop inside ShowOpen or ShowSave, so the answer has to come from a
    // timer that loop serves. For that reason this is called before the Show call, and the timer
    // checks every 10 ms.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            // Only a visible file dialog carrying Cmdlg's object name is answered; other top-level
            // widgets, or the dialog before it is shown, are passed over until a later tick.
            if (dialog != nullptr && dialog->isVisible() &&
                dialog->objectName() == QLatin1String(kCmdlgObjectName)) {
                // Stopping first keeps the next tick from answering the same dialog again while
                // answer runs; deleteLater is used because this code runs inside the timer's own
                // timeout.
                timer->stop();
                timer->deleteLater();
                answer(dialog);
                return;
            }
        }
    });
    timer->start(10);
}

class CmdlgDialog : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = QString::fromStdString((root_ / "certs").string());
        for (const char* name : {"issuer.cer", "trusted.cer", "notes.txt"})
            stwtest::WriteFileBytes(root_ / "certs" / name, "x");
    }
    QString File(const char* name) const { return folder_ + u'/' + QString::fromLatin1(name); }

    stwtest::TempRoot root_;
    QString folder_;
};

TEST_F(CmdlgDialog, OpenGivesThePathAndACancelEmptiesIt) {
    Cmdlg dialog;
    dialog.SetInitDir(folder_);
    dialog.SetDialogTitle(QStringLiteral("Choose"));
    dialog.SetFilter(Nul("Certificate Files (*.cer)|*.cer|All Files (*.*)|*.*||"));
    QStringList filters_shown;
    AnswerDialog([&](QFileDialog* shown) {
        filters_shown = shown->nameFilters();
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Choose"));
        EXPECT_EQ(shown->selectedNameFilter(), QStringLiteral("Certificate Files (*.cer)"));
        shown->selectFile(File("issuer.cer"));
        // QFileDialog's accept is not public, so it is invoked by name through the meta-object
        // system; reject, at the second dialog, is called directly.
        QMetaObject::invokeMethod(shown, "accept");
    });
    EXPECT_FALSE(dialog.ShowOpen());
    EXPECT_EQ(filters_shown.size(), 2);
    EXPECT_FALSE(dialog.CancelPressed());
    EXPECT_EQ(dialog.FileName(), File("issuer.cer"));
    EXPECT_EQ(dialog.Filetitle(), QStringLiteral("issuer.cer"));
    EXPECT_EQ(dialog.FileExtension(), QStringLiteral("cer"));
    EXPECT_FALSE(dialog.MultiSelect());

    // The next dialog starts with the chosen name; a cancel empties it.
    QStringList preset;
    AnswerDialog([&](QFileDialog* shown) {
        preset = shown->selectedFiles();
        shown->reject();
    });
    // A cancel is not an error: ShowOpen still returns empty, and only CancelPressed and the
    // emptied names tell it apart.
    EXPECT_FALSE(dialog.ShowOpen());
    EXPECT_EQ(preset, QStringList{File("issuer.cer")});
    EXPECT_TRUE(dialog.CancelPressed());
    EXPECT_TRUE(dialog.FileName().isEmpty());
    EXPECT_TRUE(dialog.Filetitle().isEmpty());
}

TEST_F(CmdlgDialog, SeveralFilesComeBackAsTheFolderAndTheirNames) {
    Cmdlg dialog;
    dialog.SetInitDir(folder_);
    // kOfnAllowMultiSelect switches the dialog to ExistingFiles, where several existing files can
    // be chosen.
    dialog.SetFlags(kOfnAllowMultiSelect);
    AnswerDialog([&](QFileDialog* shown) {
        EXPECT_EQ(shown->fileMode(), QFileDialog::ExistingFiles);
        shown->selectFile(QStringLiteral("\"issuer.cer\" \"trusted.cer\""));
        QMetaObject::invokeMethod(shown, "accept");
    });
    EXPECT_FALSE(dialog.ShowOpen());
    EXPECT_TRUE(dialog.MultiSelect());
    // FileName holds the folder, then each name, joined by NUL with no NUL at the end, so two
    // names split into three parts.
    QStringList parts = dialog.FileName().split(kNul);
    ASSERT_EQ(parts.size(), 3) << dialog.FileName().toStdString();
    EXPECT_EQ(parts.takeFirst(), folder_);
    parts.sort();
    EXPECT_EQ(parts, (QStringList{"issuer.cer", "trusted.cer"}));
}

TEST_F(CmdlgDialog, AnAnswerLongerThanTheBufferRaisesItsSizeAndChangesNothing) {
    // Each name is 200 letters, one digit and ".cer", 205 characters; six of them already pass
    // 1024, the floor that a MaxFileSize of 100 is raised to.
    const std::string long_name(200, 'n');
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        const std::string name = long_name + std::to_string(i) + ".cer";
        stwtest::WriteFileBytes(root_ / "certs" / name, "x");
        names << u'"' + QString::fromStdString(name) + u'"';
    }
    Cmdlg dialog;
    dialog.SetInitDir(folder_);
    dialog.SetFlags(kOfnAllowMultiSelect);
    dialog.SetFileName(QStringLiteral("before"));
    dialog.SetMaxFileSize(100);
    AnswerDialog([&](QFileDialog* shown) {
        shown->selectFile(names.join(u' '));
        QMetaObject::invokeMethod(shown, "accept");
    });
    const auto error = dialog.ShowOpen();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number, kCmdlgErrorNumber);
    // The folder, six names of 205 characters, a NUL after each part and one more at the end.
    const qsizetype needed = folder_.size() + 6 * 205 + 7 + 1;
    EXPECT_EQ(error->description,
              QStringLiteral("FNERR_BUFFERTOOSMALL - Increase MaxFileSize to: ") +
                  QString::number(needed));
    EXPECT_EQ(dialog.FileName(), QStringLiteral("before"));
    EXPECT_FALSE(dialog.CancelPressed());
}

TEST_F(CmdlgDialog, SaveAppendsTheDefaultExtension) {
    Cmdlg dialog;
    dialog.SetInitDir(folder_);
    dialog.SetDefaultExtension(QStringLiteral("mst"));
    AnswerDialog([&](QFileDialog* shown) {
        EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
        shown->selectFile(File("custom"));
        QMetaObject::invokeMethod(shown, "accept");
    });
    EXPECT_FALSE(dialog.ShowSave());
    EXPECT_EQ(dialog.FileName(), File("custom.mst"));
}

}  // namespace
}  // namespace desktop
