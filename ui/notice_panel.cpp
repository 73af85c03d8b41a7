/*
 * Lists the notices of a log beside a title and a button that switches between a short and a
 * taller list. Each update rebuilds the whole list from the log it is given, and the panel keeps
 * no copy of it. The list's height is a number of lines times a line height taken from the font,
 * so both the height and the items' size hints are set again when the panel is shown. The marks
 * are painted once and shared by all lines.
 */
#include "notice_panel.h"

#include "theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// Also the threshold for the toggle: a log with no more lines than this has nothing further to
// show.
constexpr int collapsed_lines = 3;
constexpr int expanded_lines = 10;

QColor kind_colour(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Success:
        return QColor(QLatin1String(palette::gain));
    case NoticeKind::Failure:
        return QColor(QLatin1String(palette::loss));
    case NoticeKind::Info:
        // Leaves the switch for the shared return below, so the function returns a colour on every
        // path.
        break;
    }
    return QColor(QLatin1String(palette::info));
}

// A round mark in the kind's colour with a tick, a cross or a dot: drawn, so that it needs no
// icon theme or symbol font.
QIcon kind_icon(NoticeKind kind) {
    const int size = 14;
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; clearing it keeps the corners outside the disc
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kind_colour(kind));
    // Inset by half a pixel, so the disc runs from 0.5 to 13.5 in the 14-pixel square and its
    // smoothed edge is not cut off.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setPen(QPen(QColor(QLatin1String(palette::window)), 2.0, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case NoticeKind::Success:
        p.drawPolyline(QPolygonF({QPointF(3.5, 7.5), QPointF(6, 10), QPointF(10.5, 4.5)}));
        break;
    case NoticeKind::Failure:
        p.drawLine(QPointF(4.5, 4.5), QPointF(9.5, 9.5));
        p.drawLine(QPointF(9.5, 4.5), QPointF(4.5, 9.5));
        break;
    case NoticeKind::Info:
        p.drawLine(QPointF(7, 6.5), QPointF(7, 10.5));
        // The round cap of the 2-pixel pen turns this single point into a visible dot above the
        // stem.
        p.drawPoint(QPointF(7, 3.8));
        break;
    }
    return QIcon(pixmap);
}

// The array is deliberately never deleted: a static destructor could run after the application
// object is gone, when pixmaps may no longer be destroyed.
const QIcon& icon_of(NoticeKind kind) {
    // Made on first use, on the UI thread, and kept for the process.
    static const auto* icons =
        new QIcon[3]{kind_icon(NoticeKind::Success), kind_icon(NoticeKind::Failure),
                     kind_icon(NoticeKind::Info)};
    // The enum value is the index, so the array above must stay in the order of NoticeKind.
    return icons[int(kind)];
}

QString kind_name(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Success:
        return QStringLiteral("Done");
    case NoticeKind::Failure:
        return QStringLiteral("Failed");
    case NoticeKind::Info:
        break;
    }
    return QStringLiteral("Note");
}

} // namespace

NoticePanel::NoticePanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("notice_panel"));
    // Selecting by object name keeps the border to the panel itself; a bare QFrame rule would also
    // frame the list and the label.
    setStyleSheet(QStringLiteral("QFrame#notice_panel { background-color: %1; border: 1px solid "
                                 "#444; border-radius: 4px; }")
                      .arg(palette::panel));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(8);

    lst_notices = new QListWidget(this);
    lst_notices->setFocusPolicy(Qt::NoFocus);
    lst_notices->setSelectionMode(QAbstractItemView::NoSelection);
    lst_notices->setTextElideMode(Qt::ElideRight);
    lst_notices->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view may measure one item and use its size for the rest, so all lines need the same size
    // hint.
    lst_notices->setUniformItemSizes(true);
    lst_notices->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; }"));
    layout->addWidget(lst_notices, 1);

    auto* side = new QVBoxLayout();
    side->setSpacing(2);
    lbl_title = new QLabel(this);
    lbl_title->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold; border: none;").arg(palette::muted));
    btn_more = new QPushButton(this);
    btn_more->setFocusPolicy(Qt::NoFocus);
    btn_more->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 8px; }"));
    side->addWidget(lbl_title, 0, Qt::AlignRight);
    side->addWidget(btn_more, 0, Qt::AlignRight);
    side->addStretch();
    layout->addLayout(side);
    connect(btn_more, &QPushButton::clicked, this, [this] {
        expanded_ = !expanded_;
        // Changes the height only; the longer list is already filled, as show_notices adds every
        // entry whatever the number of visible lines.
        set_visible_lines(expanded_ ? expanded_lines : collapsed_lines);
    });

    // Fills in the placeholder line and the title before a first log arrives.
    show_notices(NoticeLog());
    set_visible_lines(collapsed_lines);
}

QString NoticePanel::line_text(const Notice& notice) {
    return notice.time_text() + QStringLiteral("   ") + notice.text;
}

void NoticePanel::show_notices(const NoticeLog& log) {
    const auto& entries = log.entries();
    // Keeps the list from repainting between clear() and the last line added.
    lst_notices->setUpdatesEnabled(false);
    lst_notices->clear();
    const QSize line(0, line_height());
    for (const Notice& n : entries) {
        auto* item = new QListWidgetItem(icon_of(n.kind), line_text(n), lst_notices);
        item->setSizeHint(line);
        item->setForeground(n.kind == NoticeKind::Failure ? kind_colour(n.kind)
                                                          : QColor(QLatin1String(palette::text)));
        // The line in the list may be cut short with an ellipsis, so the tooltip carries the full
        // text.
        item->setToolTip(kind_name(n.kind) + QStringLiteral(" at ") + n.time_text() +
                         QStringLiteral(" (India)\n") + n.text);
    }
    // The placeholder is an item of the list but not an entry, so the title still reads "NOTICES
    // (0)".
    if (entries.empty()) {
        auto* item = new QListWidgetItem(QStringLiteral("No notices yet. Automatic orders and "
                                                        "their outcomes show here."),
                                         lst_notices);
        item->setSizeHint(line);
        item->setForeground(QColor(QLatin1String(palette::muted)));
    }
    lst_notices->setUpdatesEnabled(true);
    lbl_title->setText(QStringLiteral("NOTICES (%1)").arg(entries.size()));
    // With three notices the collapsed panel disables the button, while the expanded one keeps it
    // enabled so that it can be closed again.
    btn_more->setEnabled(int(entries.size()) > collapsed_lines || expanded_);
}

void NoticePanel::set_visible_lines(int lines) {
    // Remembered so that showEvent can work out the height again for the same number of lines.
    lines_ = lines;
    // The frame takes space at the top and the bottom: three lines of 22 pixels with a frame of 1
    // need 68.
    lst_notices->setFixedHeight(lines * line_height() + 2 * lst_notices->frameWidth());
    btn_more->setText(lines > collapsed_lines ? QStringLiteral("Less") : QStringLiteral("More"));
}

int NoticePanel::line_height() const {
    // At least as high as the 14-pixel mark, plus 6 pixels of room: a font height of 17 gives 23,
    // one of 12 gives 20.
    return std::max(lst_notices->fontMetrics().height(), 14) + 6;
}

void NoticePanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    const QSize line(0, line_height());
    // Items added earlier carry a hint from the font of that time and would no longer match the
    // height set below.
    for (int i = 0; i < lst_notices->count(); ++i)
        lst_notices->item(i)->setSizeHint(line);
    set_visible_lines(lines_);
}

} // namespace kova
