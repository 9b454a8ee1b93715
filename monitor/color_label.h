#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QStringList>

class QFontMetrics;

// A static text with its own colour, font and link behaviour (popup and About box). Each setter
// repaints the label and returns it, so that settings chain.
namespace monitor {

// The lines a text breaks into at blanks within `width`, as a word-breaking static text with word
// ellipsis draws it: a word wider than a line is cut and ends in "…"; when more than `max_lines`
// lines would follow, the last one kept ends in "…".
QStringList WordEllipsisLines(const QString& text, const QFontMetrics& metrics, int width,
                              int max_lines);

class ColorLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ColorLabel(QWidget* parent = nullptr);

    ColorLabel& SetTextColor(const QColor& color);
    ColorLabel& SetLabelText(const QString& text);
    ColorLabel& SetFontBold(bool bold);
    ColorLabel& SetFontUnderline(bool underline);
    ColorLabel& SetFontSize(int points);
    // No background drawn: the parent shows through.
    ColorLabel& SetTransparent(bool transparent);
    // A click opens the link address (or the label's text when none is set) with the desktop's
    // program for it.
    ColorLabel& SetWebLink(bool link);
    ColorLabel& SetLinkCursor(const QCursor& cursor);
    ColorLabel& SetLinkAddress(const QString& address);
    // Words break at blanks; what does not fit ends in "…" (WordEllipsisLines).
    ColorLabel& SetWordEllipsis(bool ellipsis);

    // The lines as the label draws them.
    QStringList ShownLines() const;

  signals:
    // Nothing on this desktop could open the link.
    void openFailed(const QString& target);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool web_link_ = false;
    bool word_ellipsis_ = false;
    QString link_address_;
};

}  // namespace monitor
