/*
 * Holds the application's look and the colour rules behind it. One style sheet sets the widgets'
 * base look, and a substitution list covers a missing font. Tones and plain colour names are both
 * mapped to the shared palette constants, so the same meaning gets the same colour by either way.
 * The contrast ratio is worked out from two luminances and depends on nothing else here.
 */
#include "theme.h"

#include <QFont>

#include <algorithm>
#include <cmath>

namespace kova {

QString theme_style_sheet() {
    // The `QComboBox:focus` rule wins over the plain `QComboBox` rule further down because a
    // pseudo-state makes a selector more specific; order decides only between equals.
    return QStringLiteral(
        "QMainWindow, QWidget { background-color: #1e1e1e; color: white; "
        "font-family: \"Segoe UI\"; font-size: 10pt; }\n"
        "QLineEdit { background-color: #2d2d2d; border: 1px solid #555; padding: 5px; "
        "border-radius: 3px; color: white; }\n"
        "QPushButton { background-color: #3e3e3e; border: none; padding: 8px; "
        "border-radius: 3px; color: white; }\n"
        "QPushButton:hover { background-color: #4e4e4e; }\n"
        // The padding gives back what the frame takes, so focus never moves a button.
        "QPushButton:focus { border: 2px solid #4FC3F7; padding: 6px; }\n"
        "QComboBox:focus, QLineEdit:focus { border: 1px solid #4FC3F7; }\n"
        "QTableWidget { background-color: #252526; gridline-color: #3e3e3e; border: none; }\n"
        "QHeaderView::section { background-color: #333; padding: 4px; "
        "border: 1px solid #3e3e3e; color: #ddd; }\n"
        "QComboBox { background-color: #2d2d2d; border: 1px solid #555; padding: 3px; }\n"
        "QScrollBar:horizontal { height: 12px; background: #2d2d2d; }\n"
        "QScrollBar::handle:horizontal { background: #555; min-width: 20px; "
        "border-radius: 5px; }\n"
        // The vertical bars match the horizontal ones, narrow enough to leave the tables room.
        "QScrollBar:vertical { width: 12px; background: #2d2d2d; }\n"
        "QScrollBar::handle:vertical { background: #555; min-height: 20px; "
        "border-radius: 5px; }\n"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n");
}

void install_font_fallbacks() {
    // Liberation Sans has Arial's metrics, close to the original's, so fixed-size panels
    // such as the risk disclosure still hold their text.
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
}

QColor tone_colour(Tone tone) {
    switch (tone) {
    case Tone::Gain:
        return QColor(QLatin1String(palette::gain));
    case Tone::Loss:
        return QColor(QLatin1String(palette::loss));
    case Tone::Muted:
        return QColor(QLatin1String(palette::muted));
    case Tone::Neutral:
        break;
    }
    // Neutral leaves the switch and gets the plain text colour.
    return QColor(QLatin1String(palette::text));
}

// Trimming and lower case serve the comparison only: " Green " gives the gain colour, while "
// Orange " comes back with its spaces and capital.
QString readable_text_colour(const QString& name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("green"))
        return QLatin1String(palette::gain);
    if (n == QLatin1String("red"))
        return QLatin1String(palette::loss);
    if (n == QLatin1String("blue"))
        return QLatin1String(palette::info);
    return name;
}

namespace {

double relative_luminance(const QColor& c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        // Undoes the sRGB gamma before the channels are weighted. A value of 10 (10/255 = 0.0392)
        // still takes the linear branch, 11 (0.0431) the power curve.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

} // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // Dividing the lighter by the darker makes the order of the arguments irrelevant, and the 0.05
    // keeps the divisor above zero. White on black gives 1.05 / 0.05 = 21, two equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace kova
