#pragma once

#include <QDialog>

// The About box: the product's branded name, its version and a link to the maker.
namespace monitor {

inline constexpr char16_t kProductVersion[] = u"2.1";
inline constexpr char16_t kProductBuild[] = u"44";
inline constexpr char kMakerWebAddress[] = "https://www.tallowmere.example/stellwick";

class AboutDialog : public QDialog {
    Q_OBJECT

  public:
    explicit AboutDialog(QWidget* parent);

  signals:
    // Nothing on this desktop could open the link.
    void linkOpenFailed(const QString& address);
};

}  // namespace monitor
