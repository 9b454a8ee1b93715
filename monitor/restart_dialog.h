#pragma once

#include <functional>

#include <QDialog>

class QProgressBar;

// Shown while the service restarts: a line of text, the progress and "Cancel".
namespace monitor {

class RestartDialog : public QDialog {
  public:
    // `cancel` runs when the user presses "Cancel" or closes the dialog.
    RestartDialog(QWidget* parent, std::function<void()> cancel);

    void SetProgress(int percent);

  protected:
    void reject() override;

  private:
    std::function<void()> cancel_;
    QProgressBar* progress_ = nullptr;
};

}  // namespace monitor
