/*
 * Implements BrowseForFolder with a private QDialog that shows only folders and drives from a
 * QFileSystemModel as a one-column tree. Each change of the current item runs the caller's
 * can_write test, which enables or disables OK and sets the status text. After an accepted exec
 * the folder is read from the current item and converted to native separators; a rejected one
 * returns kFolderCancelled and leaves the caller's path alone.
 */
#include "desktop/folder_browser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace desktop {
namespace {

constexpr QSize kBrowserSize(360, 420);

class FolderBrowser : public QDialog {
  public:
    FolderBrowser(QWidget* owner, const QString& title, const CanWriteFolder& can_write)
        : QDialog(owner), can_write_(can_write) {
        setObjectName(kFolderBrowserObjectName);
        setWindowTitle(QStringLiteral("Browse For Folder"));
        resize(kBrowserSize);

        // Files are left out, "." and ".." are hidden, and drives appear at the top level.
        model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
        // An empty root path lets the model list from the top of the file system.
        model_.setRootPath(QString());
        tree_ = new QTreeView(this);
        tree_->setObjectName(kFolderTreeObjectName);
        tree_->setModel(&model_);
        // Column 0 holds the name; the size, type and date columns are hidden.
        for (int column = 1; column < model_.columnCount(); ++column)
            tree_->hideColumn(column);
        tree_->header()->hide();
        status_ = new QLabel(this);
        status_->setObjectName(kFolderStatusObjectName);
        buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Connected after setModel, since the view's selection model exists only once a model is
        // set.
        connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { SelectionChanged(current); });

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(title, this));
        layout->addWidget(tree_, 1);
        layout->addWidget(status_);
        layout->addWidget(buttons_);

        // Runs once with no item, so OK starts disabled and the status shows the refusal text
        // until a folder passes the test.
        SelectionChanged(QModelIndex());
        const QModelIndex home = model_.index(QDir::homePath());
        // Making home current emits currentChanged, which runs the write test for that folder.
        tree_->setCurrentIndex(home);
        tree_->scrollTo(home);
    }

    QString Chosen() const { return model_.filePath(tree_->currentIndex()); }

  private:
    // OK only for a folder of the file system that the user can write to.
    void SelectionChanged(const QModelIndex& current) {
        const QString folder = current.isValid() ? model_.filePath(current) : QString();
        // can_write_ is never called with an empty path, such as the one from an invalid index.
        const bool allowed = !folder.isEmpty() && can_write_(folder);
        buttons_->button(QDialogButtonBox::Ok)->setEnabled(allowed);
        status_->setText(allowed ? QString() : QString::fromLatin1(kNoWritePermissionText));
    }

    CanWriteFolder can_write_;
    QFileSystemModel model_;
    QTreeView* tree_ = nullptr;
    QLabel* status_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace

int BrowseForFolder(QString* path, QWidget* owner, const QString& title,
                    const CanWriteFolder& can_write) {
    FolderBrowser browser(owner, title, can_write);
    // Both Cancel and closing the window return Rejected here.
    if (browser.exec() != QDialog::Accepted)
        return kFolderCancelled;
    *path = QDir::toNativeSeparators(browser.Chosen());
    return kFolderChosen;
}

}  // namespace desktop
