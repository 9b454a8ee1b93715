/*
 * Maps common-dialog properties onto Qt's file dialog and back. Show turns the flags into Qt
 * accept and file modes, converts the NUL-separated Filter text through FileDialogFilters and
 * QtPatterns into Qt name filters, runs the dialog modally, and writes the chosen path, title and
 * extension back, or clears them on cancel. A result longer than the room MaxFileSize gives
 * produces the FNERR_BUFFERTOOSMALL error from CommonDialogError instead of an answer. The setters
 * keep FilterIndex away from 0 and MaxFileSize at least kMinMaxFileSize.
 */
#include "desktop/file_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace desktop {
namespace {

// Separates the parts of a Filter text and the names of a multiple choice.
constexpr QChar kNul(u'\0');

struct NamedCode {
    uint32_t code;
    const char* name;
};

// Codes that CommonDialogError looks up by value; FNERR_BUFFERTOOSMALL is handled before this
// table because its text carries the needed size.
constexpr std::array<NamedCode, 18> kDialogCodes{{
    {1, "CDERR_STRUCTSIZE"},
    {2, "CDERR_INITIALIZATION"},
    {3, "CDERR_NOTEMPLATE"},
    {4, "CDERR_NOHINSTANCE"},
    {5, "CDERR_LOADSTRFAILURE"},
    {6, "CDERR_FINDRESFAILURE"},
    {7, "CDERR_LOADRESFAILURE"},
    {8, "CDERR_LOCKRESFAILURE"},
    {9, "CDERR_MEMALLOCFAILURE"},
    {10, "CDERR_MEMLOCKFAILURE"},
    {11, "CDERR_NOHOOK"},
    {12, "CDERR_REGISTERMSGFAIL"},
    {0x3000, "FNERR_FILENAMECODES"},
    {0x3001, "FNERR_SUBCLASSFAILURE"},
    {0x3002, "FNERR_INVALIDFILENAME"},
    {0x4000, "FRERR_FINDREPLACECODES"},
    {0x4001, "FRERR_BUFFERLENGTHZERO"},
    {0xFFFF, "CDERR_DIALOGFAILURE"},
}};

// "*.*" means every name on Windows; Qt's "*.*" would want a dot.
QString QtPatterns(const QString& patterns) {
    QStringList out;
    // Empty pieces from doubled or trailing ';' are skipped, and duplicates after trimming and
    // mapping are dropped, so "*.txt; *.*;*.txt" becomes "*.txt *".
    for (QString pattern : patterns.split(u';', Qt::SkipEmptyParts)) {
        pattern = pattern.trimmed();
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
        if (!pattern.isEmpty() && !out.contains(pattern))
            out << pattern;
    }
    // Qt separates the patterns of one name filter with spaces.
    return out.join(u' ');
}

}  // namespace

CmdlgError CommonDialogError(uint32_t code, uint32_t needed) {
    // Example: a needed size of 3000 gives "FNERR_BUFFERTOOSMALL - Increase MaxFileSize to: 3000".
    if (code == kFnerrBufferTooSmall) {
        return {kCmdlgErrorNumber,
                QStringLiteral("FNERR_BUFFERTOOSMALL - Increase MaxFileSize to: ") +
                    QString::number(needed)};
    }
    for (const NamedCode& named : kDialogCodes) {
        if (named.code == code)
            return {kCmdlgErrorNumber, QString::fromLatin1(named.name)};
    }
    // Any code not in the table, 0 included, ends here.
    return {kCmdlgUnknownErrorNumber, QStringLiteral("Unknown CommonDialog Error")};
}

QStringList FileDialogFilters(const QString& filter) {
    // Matches a final parenthesised group and the spaces around it, so "Text Files (*.txt)" loses
    // " (*.txt)" before the Qt patterns are appended.
    static const QRegularExpression kTrailingGroup(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList filters;
    // Example: the default text splits into "All Files (*.*)", "*.*", "", ""; the loop takes the
    // first pair, then stops at the empty description.
    const QStringList parts = filter.split(kNul);
    // i + 1 < size guarantees a pattern part; a trailing description without one is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        // An empty description is the list's closing NUL, so no later pair is read.
        if (description.isEmpty())
            break;
        const QString patterns = QtPatterns(parts[i + 1]);
        if (patterns.isEmpty())
            continue;
        QString shown = description;
        shown.remove(kTrailingGroup);
        filters << shown + QStringLiteral(" (") + patterns + u')';
    }
    return filters;
}

// The title starts as the program's folder path; the filter as one "All Files" pair that matches
// every name.
Cmdlg::Cmdlg() : dialog_title_(QCoreApplication::applicationDirPath()) {
    filter_ = QStringLiteral("All Files (*.*)") + kNul + QStringLiteral("*.*") + kNul + kNul;
}

void Cmdlg::SetFilterIndex(int index) {
    // Only 0 is changed; a negative index is stored as given and later selects no filter.
    filter_index_ = index == 0 ? 1 : index;
}

void Cmdlg::SetMaxFileSize(int size) {
    // Example: 500 stores 1024, while 4096 stays 4096.
    max_file_size_ = size < kMinMaxFileSize ? kMinMaxFileSize : size;
}

QString Cmdlg::TrimNull(const QString& text) {
    const qsizetype nul = text.indexOf(kNul);
    // Without a NUL the whole text comes back.
    return nul < 0 ? text : text.left(nul);
}

std::optional<CmdlgError> Cmdlg::Show(bool save) {
    QFileDialog dialog(owner_, dialog_title_, init_dir_);
    dialog.setObjectName(kCmdlgObjectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Multiple choice applies only to opening; a save dialog ignores kOfnAllowMultiSelect.
    const bool multiple = !save && (flags_ & kOfnAllowMultiSelect) != 0;
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt asks before overwriting unless told not to, so confirmation stays on only with
        // kOfnOverwritePrompt.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, (flags_ & kOfnOverwritePrompt) == 0);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // kOfnAllowMultiSelect takes precedence over kOfnFileMustExist; ExistingFiles also accepts
        // only existing files.
        dialog.setFileMode(multiple                            ? QFileDialog::ExistingFiles
                           : (flags_ & kOfnFileMustExist) != 0 ? QFileDialog::ExistingFile
                                                               : QFileDialog::AnyFile);
    }
    const QStringList filters = FileDialogFilters(filter_);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // An index beyond the built filters leaves Qt's own choice of filter in place.
        if (filter_index_ >= 1 && filter_index_ <= filters.size())
            dialog.selectNameFilter(filters[filter_index_ - 1]);
    }
    if (!default_extension_.isEmpty())
        dialog.setDefaultSuffix(default_extension_);
    if (!file_name_.isEmpty())
        dialog.selectFile(file_name_);

    // Cancel and an accepted dialog with no files are treated alike: the outputs are cleared and
    // CancelPressed turns true.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        file_name_.clear();
        file_title_.clear();
        file_extension_.clear();
        cancel_pressed_ = true;
        multi_select_ = false;
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    const QFileInfo first(files.front());
    QString chosen = QDir::toNativeSeparators(first.absoluteFilePath());
    if (files.size() > 1) {
        // With several files the folder comes first, then each name after a NUL: folder /d with
        // a.txt and b.txt gives "/d", NUL, "a.txt", NUL, "b.txt".
        chosen = QDir::toNativeSeparators(first.absolutePath());
        for (const QString& file : files)
            chosen += kNul + QFileInfo(file).fileName();
    }
    // The buffer holds the preset name (or one NUL) and MaxFileSize NULs; the answer and its
    // terminating NUL (two after a list) must fit.
    const qsizetype buffer = (file_name_.isEmpty() ? 1 : file_name_.size()) + max_file_size_;
    // Example: no preset and MaxFileSize 1024 give a buffer of 1025; a 30-character single path
    // needs 31 and fits.
    const qsizetype needed = chosen.size() + (files.size() > 1 ? 2 : 1);
    // Returning before the assignments below is what keeps the earlier FileName and the other
    // outputs on this error.
    if (needed > buffer)
        return CommonDialogError(kFnerrBufferTooSmall, static_cast<uint32_t>(needed));
    file_name_ = chosen;
    file_title_ = first.fileName();
    multi_select_ = files.size() > 1;
    // After a multiple choice the extension stays empty.
    file_extension_ = multi_select_ ? QString() : first.suffix();
    cancel_pressed_ = false;
    return std::nullopt;
}

}  // namespace desktop
