/*
 * Implements ColorLabel, a plain-text QLabel whose setters change palette, font, cursor or flags
 * and return the label for chaining. With word ellipsis on, ShownLines breaks the text through
 * WordEllipsisLines into as many lines as the content height holds, and paintEvent draws those
 * lines one line spacing apart; otherwise QLabel draws as usual. With web link on, a left click
 * hands the address to the desktop and reports failure through openFailed.
 */
#include "monitor/color_label.h"

#include <algorithm>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "desktop/shell_open.h"

namespace monitor {

// Packs words greedily: each word joins the current line while the longer line fits, or else
// starts a new one; a word wider than width alone becomes its own line, cut by elidedText. Blanks
// in a row count as one.
QStringList WordEllipsisLines(const QString& text, const QFontMetrics& metrics, int width,
                              int max_lines) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        if (metrics.horizontalAdvance(longer) <= width) {
            line = longer;
            continue;
        }
        if (!line.isEmpty())
            lines.append(line);
        line.clear();
        if (metrics.horizontalAdvance(word) <= width)
            line = word;
        else
            lines.append(metrics.elidedText(word, Qt::ElideRight, width));
    }
    if (!line.isEmpty())
        lines.append(line);
    // Example with max_lines 2 and lines A, B, C: B and C are joined and elided into the second
    // line, so the ellipsis marks the cut; max_lines 0 or less keeps all lines.
    if (max_lines > 0 && lines.size() > max_lines) {
        const QString cut = lines[max_lines - 1] + u' ' + lines[max_lines];
        lines.resize(max_lines);
        lines.back() = metrics.elidedText(cut, Qt::ElideRight, width);
    }
    return lines;
}

ColorLabel::ColorLabel(QWidget* parent) : QLabel(parent) {
    // Plain text keeps outside strings from being read as rich-text markup.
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

ColorLabel& ColorLabel::SetWordEllipsis(bool ellipsis) {
    word_ellipsis_ = ellipsis;
    update();
    return *this;
}

QStringList ColorLabel::ShownLines() const {
    // Without ellipsis, the lines are the text's own line breaks.
    if (!word_ellipsis_)
        return text().split(u'\n');
    const QFontMetrics metrics(font());
    const QRect area = contentsRect();
    return WordEllipsisLines(text(), metrics, area.width(),
                             std::max(area.height() / metrics.lineSpacing(), 1));
}

void ColorLabel::mousePressEvent(QMouseEvent* event) {
    if (web_link_ && event->button() == Qt::LeftButton) {
        // The target is captured by the callback so that the signal names what was tried.
        const QString target = link_address_.isEmpty() ? text() : link_address_;
        desktop::OpenWithShell(target, this, [this, target](bool opened) {
            if (!opened)
                emit openFailed(target);
        });
        return;
    }
    QLabel::mousePressEvent(event);
}

void ColorLabel::paintEvent(QPaintEvent* event) {
    if (!word_ellipsis_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    QRect line = contentsRect();
    line.setHeight(metrics.lineSpacing());
    for (const QString& text : ShownLines()) {
        painter.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        line.translate(0, metrics.lineSpacing());
    }
}

}  // namespace monitor
