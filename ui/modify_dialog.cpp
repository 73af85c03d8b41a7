/*
 * Edits the quantity and price of an order in a small modal form that starts from the current
 * values. Submitting copies what is needed out of the dialog, closes it and then runs the
 * callback.
 */
#include "modify_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace kova {

ModifyDialog::ModifyDialog(const QString& script, const QString& current_qty,
                           const QString& current_price, Submit submit, QWidget* parent)
    : QDialog(parent), submit_(std::move(submit)) {
    setWindowTitle(QStringLiteral("Modify ") + script);
    setFixedSize(300, 180);
    setModal(true);

    auto* form = new QFormLayout(this);
    txt_qty = new QLineEdit(current_qty, this);
    txt_price = new QLineEdit(current_price, this);
    btn_submit = new QPushButton(QStringLiteral("Submit Modification"), this);
    btn_submit->setStyleSheet(QStringLiteral(
        "background-color: #00AA00; color: white; font-weight: bold; padding: 8px;"));
    form->addRow(QStringLiteral("New Qty:"), txt_qty);
    form->addRow(QStringLiteral("New Price:"), txt_price);
    form->addRow(btn_submit);
    connect(btn_submit, &QPushButton::clicked, this, &ModifyDialog::perform_submit);
}

void ModifyDialog::perform_submit() {
    // Read before the dialog closes: closing may delete it.
    const QString qty = txt_qty->text();
    const QString price = txt_price->text();
    // The callback is copied too, since the member goes away with the dialog. From accept() on,
    // nothing here may touch a member.
    const Submit submit = submit_;
    accept();
    // An empty callback is allowed: the dialog then just closes.
    if (submit)
        submit(qty, price);
}

} // namespace kova
