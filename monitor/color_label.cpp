#include "monitor/color_label.h"

#include <QMouseEvent>
#include <QPalette>

#include "desktop/shell_open.h"

namespace monitor {

ColorLabel::ColorLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

ColorLabel& ColorLabel::SetTextColor(const QColor& color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    return *this;
}

ColorLabel& ColorLabel::SetLabelText(const QString& text) {
    setText(text);
    return *this;
}

ColorLabel& ColorLabel::SetFontBold(bool bold) {
    QFont font = this->font();
    font.setBold(bold);
    setFont(font);
    return *this;
}

ColorLabel& ColorLabel::SetFontUnderline(bool underline) {
    QFont font = this->font();
    font.setUnderline(underline);
    setFont(font);
    return *this;
}

ColorLabel& ColorLabel::SetFontSize(int points) {
    QFont font = this->font();
    font.setPointSize(points);
    setFont(font);
    return *this;
}

ColorLabel& ColorLabel::SetTransparent(bool transparent) {
    setAutoFillBackground(!transparent);
    setAttribute(Qt::WA_TranslucentBackground, transparent);
    return *this;
}

ColorLabel& ColorLabel::SetWebLink(bool link) {
    web_link_ = link;
    return *this;
}

ColorLabel& ColorLabel::SetLinkCursor(const QCursor& cursor) {
    setCursor(cursor);
    return *this;
}

ColorLabel& ColorLabel::SetLinkAddress(const QString& address) {
    link_address_ = address;
    return *this;
}

void ColorLabel::mousePressEvent(QMouseEvent* event) {
    if (web_link_ && event->button() == Qt::LeftButton) {
        desktop::OpenWithShell(link_address_.isEmpty() ? text() : link_address_);
        return;
    }
    QLabel::mousePressEvent(event);
}

}  // namespace monitor
