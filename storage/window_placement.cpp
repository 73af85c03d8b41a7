/*
 * Saves a window's place as JSON, reads it back with checks, and moves a saved rectangle onto the
 * screens present now. An invalid rectangle means that no place is known, and it passes through
 * fit_on_screens() unchanged.
 */
#include "window_placement.h"

#include <algorithm>

namespace kova {

Json WindowPlacement::to_json() const {
    Json record = Json::object();
    record["x"] = geometry.x();
    record["y"] = geometry.y();
    record["width"] = geometry.width();
    record["height"] = geometry.height();
    record["maximized"] = maximized;
    record["page"] = page.toStdString();
    return record;
}

WindowPlacement WindowPlacement::from_json(const Json& record) {
    WindowPlacement p;
    if (!record.is_object())
        return p;
    // Writes to out only on success. The value is range-checked as long long before it is
    // narrowed, so 5000000000 is refused rather than wrapped.
    const auto number = [&](const char* key, int& out) {
        const auto it = record.find(key);
        if (it == record.end() || !it->is_number_integer())
            return false;
        const auto v = it->get<long long>();
        if (v < -100000 || v > 100000)
            return false;
        out = int(v);
        return true;
    };
    int x = 0, y = 0, w = 0, h = 0;
    // The four numbers stand or fall together; maximized and page are read on their own.
    if (number("x", x) && number("y", y) && number("width", w) && number("height", h) && w > 0 &&
        h > 0)
        p.geometry = QRect(x, y, w, h);
    const auto maximized = record.find("maximized");
    p.maximized = maximized != record.end() && maximized->is_boolean() && maximized->get<bool>();
    const auto page = record.find("page");
    if (page != record.end() && page->is_string())
        p.page = QString::fromStdString(page->get<std::string>());
    return p;
}

QRect fit_on_screens(const QRect& saved, const std::vector<QRect>& screens, const QSize& minimum) {
    if (screens.empty() || !saved.isValid())
        return saved;
    QRect screen = screens.front();
    long long best = 0;
    for (const QRect& s : screens) {
        const QRect overlap = s.intersected(saved);
        const long long area = overlap.isValid() ? 1LL * overlap.width() * overlap.height() : 0;
        // Strictly greater, so the earlier screen wins a tie and the first one stays when nothing
        // overlaps.
        if (area > best) {
            best = area;
            screen = s;
        }
    }
    const int w = std::max(minimum.width(), std::min(saved.width(), screen.width()));
    const int h = std::max(minimum.height(), std::min(saved.height(), screen.height()));
    // Inside the screen: the right or bottom edge first, then the left or top, which wins.
    const int x = std::max(screen.left(), std::min(saved.x(), screen.left() + screen.width() - w));
    // On a 1920 by 1040 screen at 0,0, a window of 800 by 600 saved at 1800,900 moves to 1120,440.
    // If the minimum exceeds the screen, the top left corner stays visible.
    const int y = std::max(screen.top(), std::min(saved.y(), screen.top() + screen.height() - h));
    return QRect(x, y, w, h);
}

} // namespace kova
