/*
 * Builds the dark panels and plain tables that other widgets share, so that they look alike. The
 * panel's style reaches the frames inside it, which is why the title label sets its own border.
 */
#include "framed_box.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kova {

FramedBox::FramedBox(QWidget* parent) : QFrame(parent) {
    // A QFrame selector also matches subclasses, QLabel among them, so a label placed inside gets
    // the border unless its own style removes it.
    setStyleSheet(QStringLiteral(
        "QFrame { background-color: #252526; border: 1px solid #444; border-radius: 5px; }"));
}

QTableWidget* create_table(const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, headers.size(), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column fills the remaining width, whatever the interactive mode set above.
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->setVisible(false);
    return table;
}

FramedBox* wrap_frame(const QString& title, const QString& color, QWidget* widget,
                      QWidget* parent) {
    auto* box = new FramedBox(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* label = new QLabel(title, box);
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; border: none;").arg(color));
    layout->addWidget(label);
    // Adding the widget to the layout makes the box its parent, so it is deleted with the box.
    layout->addWidget(widget);
    return box;
}

} // namespace kova
