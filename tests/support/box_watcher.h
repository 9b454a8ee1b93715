#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Reads and answers the message boxes of the desktop support library while they are open, as a
// person would: each box is recorded once, with its ids, caption and text, then answered.
namespace stwtest {

struct SeenBox {
    uint32_t caption_id = 0;
    uint32_t text_id = 0;
    QString caption;
    QString text;
};

class BoxWatcher : public QObject {
  public:
    // The button to press for a box; by default the escape button (Cancel, or OK when alone).
    using Answer = std::function<QMessageBox::StandardButton(const SeenBox&)>;

    explicit BoxWatcher(Answer answer = {});

    const std::vector<SeenBox>& boxes() const { return boxes_; }
    // The boxes that carried this text id.
    int CountOf(uint32_t text_id) const;
    void set_answer(Answer answer) { answer_ = std::move(answer); }

  private:
    void Look();

    Answer answer_;
    QTimer timer_;
    std::vector<SeenBox> boxes_;
};

}  // namespace stwtest
