#include "theme.h"

#include <QFont>

namespace kova {

QString theme_style_sheet() {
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
        "border-radius: 5px; }\n");
}

void install_font_fallbacks() {
    // Liberation Sans has Arial's metrics, close to the original's, so fixed-size panels
    // such as the risk disclosure still hold their text.
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
}

} // namespace kova
