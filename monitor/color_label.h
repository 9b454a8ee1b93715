#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

// A static text with its own colour, font and link behaviour (popup and About box). Each setter
// repaints the label and returns it, so that settings chain.
namespace monitor {

class ColorLabel : public QLabel {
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

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    bool web_link_ = false;
    QString link_address_;
};

}  // namespace monitor
