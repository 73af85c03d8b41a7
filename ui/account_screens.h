#pragma once

#include <QWidget>

#include <initializer_list>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kova {

// The three screens before the dashboard. They only build widgets; the window wires them.

class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget* parent = nullptr);
    QLineEdit* txt_ip;
    QPushButton* btn_connect;
    QLabel* lbl_status;
    QLineEdit* txt_mobile;
    QLineEdit* txt_pass;
    QPushButton* btn_login;
    QPushButton* btn_signup_link;

protected:
    // The first empty field takes the focus, so the user can type at once.
    void showEvent(QShowEvent* event) override;

private:
    // The first empty one of `fields`, else the login button.
    void focus_next_empty(std::initializer_list<QLineEdit*> fields);
};

class SignupScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignupScreen(QWidget* parent = nullptr);
    QLineEdit* s_mobile;
    QLineEdit* s_name;
    QComboBox* s_broker;
    QLineEdit* s_pass;
    QPushButton* btn_register;
    QPushButton* btn_back;

protected:
    void showEvent(QShowEvent* event) override;
};

class RiskScreen : public QWidget {
    Q_OBJECT
public:
    explicit RiskScreen(QWidget* parent = nullptr);
    QLabel* lbl_disclosure;
    QCheckBox* chk_risk;
    QPushButton* btn_risk_proceed;

    static QString disclosure_text();
    // The proceed button's look once the box has been ticked or unticked.
    static QString proceed_enabled_style();
    static QString proceed_disabled_style();

protected:
    // The box takes the focus: Space ticks it, Return then proceeds.
    void showEvent(QShowEvent* event) override;
};

} // namespace kova
