#pragma once

#include <QWidget>

class QLabel;

namespace console {

// "About": the product's name, its version and build, and the maker's notices.
class AboutTab : public QWidget {
  public:
    explicit AboutTab(QWidget* parent);

    QLabel* lblBrandedName;
    QLabel* lblFullVersion;
};

}  // namespace console
