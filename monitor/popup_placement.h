#pragma once

#include <QRect>

// Where the notification popup stands on the screen: plain geometry, so that the widget only
// shows it.
namespace monitor {

// The designed width of the popup; it grows from height 0 to its full height.
inline constexpr int kPopupWidth = 204;
// The popup keeps this far from the work area's right and bottom edges.
inline constexpr int kPopupMargin = 5;

// The popup `height` high, its right edge kPopupMargin left of the work area's right edge and
// its bottom edge kPopupMargin above the work area's bottom. The work area is the screen's
// available area less the panel that holds the tray icon `tray`, when the desktop has not taken
// that panel out already (the icon lies inside the area): the panel runs along the area's edge
// nearest to the icon (the bottom edge first, then the right one, when two are as near) and
// reaches as far in as the icon. An empty `tray` leaves the available area.
QRect PopupGeometry(const QRect& available, const QRect& tray, int height);

}  // namespace monitor
