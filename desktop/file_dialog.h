#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

class QWidget;

// Cmdlg: the open and save dialogs of the front ends, with the properties, defaults and errors
// of the common dialogs they stand for. The dialog is Qt's own (never the platform's), so that
// tests can find it by its object name and answer it.
namespace desktop {

inline constexpr char kCmdlgObjectName[] = "Cmdlg";

// Dialog flag bits, with their Windows values.
inline constexpr uint32_t kOfnOverwritePrompt = 0x2;
inline constexpr uint32_t kOfnAllowMultiSelect = 0x200;
inline constexpr uint32_t kOfnFileMustExist = 0x1000;

inline constexpr int kDefaultMaxFileSize = 2048;
inline constexpr int kMinMaxFileSize = 1024;

// Error numbers a failed dialog raises: one for every named code, another for the rest.
inline constexpr uint32_t kCmdlgErrorNumber = 0x80040201;
inline constexpr uint32_t kCmdlgUnknownErrorNumber = 666;
inline constexpr uint32_t kFnerrBufferTooSmall = 0x3003;

struct CmdlgError {
    uint32_t number = 0;
    QString description;
    bool operator==(const CmdlgError&) const = default;
};

// The error a common-dialog code raises; `needed` is the buffer size that FNERR_BUFFERTOOSMALL
// reports.
CmdlgError CommonDialogError(uint32_t code, uint32_t needed = 0);

// Qt's name filters for a Filter text: pairs of description and patterns (';' between patterns),
// each ended by NUL, the list by one more. A description's own trailing "(patterns)" is replaced
// by the patterns as Qt matches them ("*.*" matches every name, as it does on Windows).
QStringList FileDialogFilters(const QString& filter);

class Cmdlg {
  public:
    Cmdlg();

    // Before a dialog the name put into the file box; after one the chosen file's full path, or
    // with kOfnAllowMultiSelect and several files the folder and the names, NUL-separated.
    const QString& FileName() const { return file_name_; }
    void SetFileName(const QString& name) { file_name_ = name; }
    // The chosen file's name without its folder.
    const QString& Filetitle() const { return file_title_; }
    const QString& InitDir() const { return init_dir_; }
    void SetInitDir(const QString& folder) { init_dir_ = folder; }
    // The program's own folder until set.
    const QString& DialogTitle() const { return dialog_title_; }
    void SetDialogTitle(const QString& title) { dialog_title_ = title; }
    const QString& DefaultExtension() const { return default_extension_; }
    void SetDefaultExtension(const QString& extension) { default_extension_ = extension; }
    void SetFilter(const QString& filter) { filter_ = filter; }
    // Counted from 1; 0 stores 1.
    int FilterIndex() const { return filter_index_; }
    void SetFilterIndex(int index);
    void SetFlags(uint32_t flags) { flags_ = flags; }
    void SethWnd(QWidget* owner) { owner_ = owner; }
    // Room for the returned name in characters; below kMinMaxFileSize stores kMinMaxFileSize.
    void SetMaxFileSize(int size);
    int MaxFileSize() const { return max_file_size_; }
    bool CancelPressed() const { return cancel_pressed_; }
    // The chosen file's extension after a single choice.
    const QString& FileExtension() const { return file_extension_; }
    // Several files came back.
    bool MultiSelect() const { return multi_select_; }

    // Show the dialog; a failure leaves every property as it was.
    [[nodiscard]] std::optional<CmdlgError> ShowOpen() { return Show(false); }
    [[nodiscard]] std::optional<CmdlgError> ShowSave() { return Show(true); }

    // The text before its first NUL.
    static QString TrimNull(const QString& text);

  private:
    std::optional<CmdlgError> Show(bool save);

    QString file_name_;
    QString file_title_;
    QString init_dir_;
    QString dialog_title_;
    QString default_extension_;
    QString filter_;
    int filter_index_ = 1;
    uint32_t flags_ = 0;
    QWidget* owner_ = nullptr;
    int max_file_size_ = kDefaultMaxFileSize;
    bool cancel_pressed_ = false;
    QString file_extension_;
    bool multi_select_ = false;
};

}  // namespace desktop
