/*
 * Works out where the popup stands. PopupWorkArea takes the screen's available area and, when the
 * tray icon's centre lies inside it, cuts away the strip between the area's edge nearest the icon
 * and the icon's far side. PopupGeometry then anchors a kPopupWidth-wide popup of the given height
 * to that area's bottom-right corner, kPopupMargin in from both edges.
 */
#include "monitor/popup_placement.h"

#include <algorithm>
#include <array>

namespace monitor {
namespace {

enum class Edge { Bottom, Right, Top, Left };

QRect PopupWorkArea(const QRect& available, const QRect& tray) {
    QRect area = available;
    // An invalid tray rect, or an icon whose centre is already outside the available area, means
    // there is no panel left to cut away.
    if (!tray.isValid() || !available.contains(tray.center()))
        return area;
    // In order of preference when two edges are as near.
    const std::array<std::pair<Edge, int>, 4> distances{{
        {Edge::Bottom, available.bottom() - tray.bottom()},
        {Edge::Right, available.right() - tray.right()},
        {Edge::Top, tray.top() - available.top()},
        {Edge::Left, tray.left() - available.left()},
    }};
    // min_element keeps the first of equal minima, so the array order breaks ties: an icon in the
    // bottom-right corner, with Bottom and Right distances both 0, counts as a bottom panel.
    const auto nearest =
        std::min_element(distances.begin(), distances.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    switch (nearest->first) {
        case Edge::Bottom:
            area.setBottom(tray.top() - 1);
            break;
        case Edge::Right:
            area.setRight(tray.left() - 1);
            break;
        case Edge::Top:
            area.setTop(tray.bottom() + 1);
            break;
        case Edge::Left:
            area.setLeft(tray.right() + 1);
            break;
    }
    return area;
}

}  // namespace

QRect PopupGeometry(const QRect& available, const QRect& tray, int height) {
    const QRect area = PopupWorkArea(available, tray);
    const int right = area.right() - kPopupMargin;
    const int bottom = area.bottom() - kPopupMargin;
    // QRect's right() and bottom() are inclusive, hence the +1: with area right 1919, right is
    // 1914 and the left edge is 1914 - 204 + 1 = 1711.
    return {right - kPopupWidth + 1, bottom - height + 1, kPopupWidth, height};
}

}  // namespace monitor
