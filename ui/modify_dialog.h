#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

namespace kova {

// Asks for a pending order's new quantity and price. "Submit Modification" hands both texts,
// as typed, to `submit` after the dialog has closed as accepted; any other close sends nothing.
class ModifyDialog : public QDialog {
    Q_OBJECT
public:
    using Submit = std::function<void(const QString& new_qty, const QString& new_price)>;

    ModifyDialog(const QString& script, const QString& current_qty, const QString& current_price,
                 Submit submit, QWidget* parent = nullptr);

    void perform_submit();

    QLineEdit* txt_qty;
    QLineEdit* txt_price;
    QPushButton* btn_submit;

private:
    Submit submit_;
};

} // namespace kova
