#pragma once

#include <utility>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QString>

// Building blocks of the tabs: controls named as the settings editor names them (tests find
// them by these names), frames and explanatory texts.
namespace console {

template <class Widget, class... Args>
Widget* Named(const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A captioned frame.
inline QGroupBox* Frame(const char* caption, const char* name = "") {
    auto* frame = new QGroupBox(QString::fromUtf8(caption));
    frame->setObjectName(QString::fromLatin1(name));
    return frame;
}

// A label whose text breaks into lines to fit.
inline QLabel* Explanation(const char* text, const char* name = "") {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

// A text box in the colours of an active box (the window colour) or of an inactive one (the
// menu colour).
inline void ShowActive(QLineEdit* field, bool active) {
    QPalette colours;
    if (!active)
        colours.setColor(QPalette::Base, colours.color(QPalette::Window));
    field->setPalette(colours);
}

// Text boxes hold numbers of this many characters without growing.
inline constexpr int kNumberFieldWidth = 80;

}  // namespace console
