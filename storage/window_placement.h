#pragma once

#include "json_text.h"

#include <QRect>
#include <QString>

#include <vector>

namespace kova {

// Where the window was and which dashboard page it showed, kept per user as the settings
// file's "window" record.
struct WindowPlacement {
    // The frame's top-left corner and the size inside the frame, of the normal (not maximised)
    // window; invalid when none was kept.
    QRect geometry;
    bool maximized = false;
    QString page; // a navigation name; empty when none was kept

    Json to_json() const;
    // A record that is missing or malformed gives an invalid geometry and no page.
    static WindowPlacement from_json(const Json& record);
};

inline const char* const window_placement_key = "window";

// `saved` fitted onto the screen it overlaps most (the first when none): no larger than that
// screen's free area and wholly inside it. `minimum` wins over a screen that is smaller.
QRect fit_on_screens(const QRect& saved, const std::vector<QRect>& screens, const QSize& minimum);

} // namespace kova
