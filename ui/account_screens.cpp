/*
 * Builds the login, signup and risk disclosure pages, each as one framed panel centred in its
 * page. The constructors create the widgets, set their starting look and route the Return key to
 * the button that fits each field; the show handlers then place the keyboard focus whenever a page
 * appears. Apart from the focus move after Connect, no click is handled here: the pages hold input
 * and leave connecting, logging in, registering and page changes to whoever connects to the
 * buttons. Widgets belong to their Qt parents, so the member pointers must not be deleted by hand.
 */
#include "account_screens.h"

#include "framed_box.h"
#include "return_keys.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kova {

namespace {

// Every account screen centres one panel.
FramedBox* centred_box(QWidget* page) {
    // Constructing the layout with the page as parent installs it there, so a page may pass
    // through here only once. The centre alignment keeps the box at its own size instead of
    // stretching it over the page.
    auto* outer = new QVBoxLayout(page);
    auto* box = new FramedBox(page);
    outer->addWidget(box, 0, Qt::AlignCenter);
    return box;
}

QLabel* heading(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

} // namespace

// Tab order follows the order in which the focusable widgets are created: address, Connect,
// mobile, password, login, signup. Moving a constructor call therefore changes keyboard navigation
// as well as the code.
LoginScreen::LoginScreen(QWidget* parent) : QWidget(parent) {
    FramedBox* box = centred_box(this);
    box->setFixedWidth(380);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(15);
    // With a fixed width of 380 and 30 on either side, at most 320 pixels remain for a row, which
    // the address field and Connect share.
    layout->setContentsMargins(30, 30, 30, 30);

    auto* title = heading(QStringLiteral("KOVA LOGIN"),
                          QStringLiteral("font-size: 18pt; font-weight: bold; color: #4CAF50; "
                                         "border: none;"),
                          box);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // Created without a parent; addLayout below hands it over to the panel's layout.
    auto* row = new QHBoxLayout();
    txt_ip = new QLineEdit(box);
    txt_ip->setPlaceholderText(QStringLiteral("Server IP"));
    btn_connect = new QPushButton(QStringLiteral("Connect"), box);
    btn_connect->setStyleSheet(QStringLiteral("background-color: #007acc;"));
    row->addWidget(txt_ip);
    row->addWidget(btn_connect);
    layout->addLayout(row);

    lbl_status = new QLabel(QStringLiteral("Disconnected"), box);
    lbl_status->setAlignment(Qt::AlignCenter);
    // The colour is not tied to the text, so code that changes the status has to set a matching
    // style sheet too.
    lbl_status->setStyleSheet(QStringLiteral("color: %1; border: none;")
                                  .arg(readable_text_colour(QStringLiteral("red"))));
    layout->addWidget(lbl_status);

    txt_mobile = new QLineEdit(box);
    txt_mobile->setPlaceholderText(QStringLiteral("Mobile"));
    layout->addWidget(txt_mobile);
    txt_pass = new QLineEdit(box);
    txt_pass->setPlaceholderText(QStringLiteral("Password"));
    txt_pass->setEchoMode(QLineEdit::Password);
    layout->addWidget(txt_pass);

    btn_login = new QPushButton(QStringLiteral("SECURE LOGIN"), box);
    btn_login->setStyleSheet(QStringLiteral("background-color: #2E7D32; font-weight: bold;"));
    btn_login->setFixedHeight(35);
    layout->addWidget(btn_login);

    btn_signup_link = new QPushButton(QStringLiteral("Create New Account"), box);
    // The base rule removes the border, so the focus rule draws one to show keyboard users where
    // they are.
    btn_signup_link->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: #4CAF50; border: none; }"
                       "QPushButton:focus { border: 2px solid #4FC3F7; }"));
    layout->addWidget(btn_signup_link);

    btn_connect->setToolTip(QStringLiteral("Connect to the signal server (Return in the address "
                                           "field)"));
    btn_login->setToolTip(QStringLiteral("Log in (Return in the mobile or password field)"));
    press_on_return(txt_ip, btn_connect);
    // Connected, the user logs in next.
    connect(btn_connect, &QPushButton::clicked, this, [this] {
        // Runs on the click itself and does not wait for a connection result. The address is left
        // out of the list because it has just been used.
        focus_next_empty({txt_mobile, txt_pass});
    });
    // Return in the mobile field goes straight to the login button, even while the password is
    // still empty.
    press_on_return(txt_mobile, btn_login);
    press_on_return(txt_pass, btn_login);
    // Outside a dialog a focused push button normally answers to Space only, so each button is
    // also made its own Return target.
    for (QPushButton* b : {btn_connect, btn_login, btn_signup_link})
        press_on_return(b, b);
}

void LoginScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focus_next_empty({txt_ip, txt_mobile, txt_pass});
}

// Focuses the first field without text, in the order given, and falls back to the login button
// when all are filled. With an address and mobile present but no password, the password field gets
// the focus. Spaces count as text.
void LoginScreen::focus_next_empty(std::initializer_list<QLineEdit*> fields) {
    for (QLineEdit* field : fields) {
        if (field->text().isEmpty()) {
            field->setFocus();
            return;
        }
    }
    btn_login->setFocus();
}

SignupScreen::SignupScreen(QWidget* parent) : QWidget(parent) {
    FramedBox* box = centred_box(this);
    box->setFixedWidth(380);
    auto* layout = new QVBoxLayout(box);

    layout->addWidget(heading(
        QStringLiteral("CREATE ACCOUNT"),
        QStringLiteral("font-size: 14pt; font-weight: bold; color: #007acc; border: none;"), box));
    s_mobile = new QLineEdit(box);
    s_mobile->setPlaceholderText(QStringLiteral("Mobile"));
    s_name = new QLineEdit(box);
    s_name->setPlaceholderText(QStringLiteral("Full Name"));
    s_broker = new QComboBox(box);
    // The first item becomes the current one, so SHAREKHAN is preselected and there is no empty
    // choice.
    s_broker->addItems({QStringLiteral("SHAREKHAN"), QStringLiteral("ANGELONE")});
    s_pass = new QLineEdit(box);
    s_pass->setPlaceholderText(QStringLiteral("Password"));
    s_pass->setEchoMode(QLineEdit::Password);
    btn_register = new QPushButton(QStringLiteral("REGISTER"), box);
    btn_register->setStyleSheet(QStringLiteral("background-color: #007acc;"));
    btn_back = new QPushButton(QStringLiteral("Back"), box);
    // The list type is spelled out because these pointers have different classes and plain braces
    // could not deduce a common one. The order here is the order from top to bottom.
    for (QWidget* w : std::initializer_list<QWidget*>{s_mobile, s_name, s_broker, s_pass,
                                                      btn_register, btn_back})
        layout->addWidget(w);

    btn_register->setToolTip(QStringLiteral("Create the account (Return in any field)"));
    for (QWidget* w : std::initializer_list<QWidget*>{s_mobile, s_name, s_broker, s_pass})
        press_on_return(w, btn_register);
    for (QPushButton* b : {btn_register, btn_back})
        press_on_return(b, b);
}

void SignupScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Unlike the login page, this always starts at the first field, whether or not it already
    // holds text.
    s_mobile->setFocus();
}

RiskScreen::RiskScreen(QWidget* parent) : QWidget(parent) {
    FramedBox* box = centred_box(this);
    box->setFixedSize(500, 600);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(20);
    layout->setContentsMargins(30, 30, 30, 30);

    auto* title = heading(QStringLiteral("RISK DISCLOSURE"),
                          QStringLiteral("font-size: 16pt; font-weight: bold; color: #d32f2f; "
                                         "border: none;"),
                          box);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    lbl_disclosure = new QLabel(disclosure_text(), box);
    lbl_disclosure->setWordWrap(true);
    lbl_disclosure->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lbl_disclosure->setStyleSheet(
        QStringLiteral("padding: 15px; border: 1px solid #444; background-color: #222; "
                       "border-radius: 5px; color: #ddd; font-size: 10pt;"));
    // Where the fonts run larger than the panel allows, the rest of the text stays
    // reachable by scrolling rather than being cut off.
    auto* disclosure_area = new QScrollArea(box);
    // The scroll area takes ownership and moves the label out of the box into its viewport.
    disclosure_area->setWidget(lbl_disclosure);
    // The label follows the viewport's width, at most 440 pixels (500 less two margins of 30), so
    // its word wrap fits and only vertical scrolling is needed.
    disclosure_area->setWidgetResizable(true);
    disclosure_area->setFrameShape(QFrame::NoFrame);
    disclosure_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    disclosure_area->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    // Stretch 1 gives the text the height left over by the title, check box and button; the spacer
    // added next has stretch 0 and does not compete for it.
    layout->addWidget(disclosure_area, 1);
    layout->addStretch();

    chk_risk = new QCheckBox(QStringLiteral("I have read and agree to the Risk Disclosure"), box);
    chk_risk->setCursor(Qt::PointingHandCursor);
    // Styling the indicator replaces the native drawing, and no tick image is set, so the green
    // fill alone shows the checked state.
    chk_risk->setStyleSheet(QStringLiteral(
        "QCheckBox { font-size: 11pt; font-weight: bold; color: white; spacing: 10px; "
        "border: none; }"
        "QCheckBox::indicator { width: 20px; height: 20px; border: 1px solid #666; "
        "border-radius: 3px; background-color: #333; }"
        "QCheckBox::indicator:checked { background-color: #4CAF50; border: 1px solid #4CAF50; }"
        "QCheckBox:focus { color: #4FC3F7; }"
        "QCheckBox::indicator:focus { border: 2px solid #4FC3F7; }"));
    layout->addWidget(chk_risk);

    btn_risk_proceed = new QPushButton(QStringLiteral("PROCEED TO LOGIN"), box);
    btn_risk_proceed->setFixedHeight(50);
    btn_risk_proceed->setCursor(Qt::PointingHandCursor);
    // Starts locked. This constructor does not link the check box to the button, so ticking has to
    // be handled by the screen's user, who enables the button and swaps its style sheet.
    btn_risk_proceed->setEnabled(false);
    btn_risk_proceed->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #444; color: #888; font-weight: bold; "
                       "border-radius: 5px; font-size: 12pt; }"
                       "QPushButton:disabled { background-color: #333; color: #555; }"));
    layout->addWidget(btn_risk_proceed);

    btn_risk_proceed->setToolTip(QStringLiteral("Open the dashboard (Return, once the box is "
                                                "ticked)"));
    // Space toggles the focused check box and Return goes on to the button, so the page can be
    // completed without moving the focus.
    press_on_return(chk_risk, btn_risk_proceed);
    press_on_return(btn_risk_proceed, btn_risk_proceed);
}

void RiskScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the focus is set; a tick from an earlier visit stays.
    chk_risk->setFocus();
}

QString RiskScreen::disclosure_text() {
    // The pieces join into one string, so each needs its own trailing space or line break. Single
    // paragraphs carry no inner breaks and are left to the label's word wrap.
    return QStringLiteral(
        "RISK DISCLOSURE & USER AGREEMENT\n"
        "\n"
        "1. Service Provider Status (Non-SEBI Registered)\n"
        "I acknowledge that Dravik (the \"Developer\") is the creator of this algorithmic "
        "strategy. I understand that the Developer is NOT registered with SEBI as an Investment "
        "Advisor (IA) or Research Analyst (RA).\n"
        "\n"
        "2. No Financial Advice\n"
        "I understand that the signals generated by this application do not constitute personal "
        "financial advice. I agree that I am solely responsible for my own trading decisions.\n"
        "\n"
        "3. Hypothetical Performance\n"
        "I acknowledge that any historical results or backtesting data are hypothetical. Past "
        "performance is not indicative of future results.\n"
        "\n"
        "4. Technology Risks\n"
        "I accept the risk that system failures (Internet, API, Software bugs) may occur and that "
        "Dravik shall not be held liable for any financial losses caused by technical "
        "malfunctions.\n"
        "\n"
        "5. Capital Risk\n"
        "I confirm that I am trading with capital I can afford to lose.");
}

// Changes the look only; setEnabled has to be called separately.
QString RiskScreen::proceed_enabled_style() {
    return QStringLiteral("QPushButton { background-color: #2E7D32; color: white; "
                          "font-weight: bold; border-radius: 5px; font-size: 12pt; }"
                          "QPushButton:hover { background-color: #388E3C; }");
}

// Counterpart for the locked button. It has no disabled rule, so its #444 background applies in
// either state, whereas the constructor's sheet shows #333 while the button is disabled.
QString RiskScreen::proceed_disabled_style() {
    return QStringLiteral("QPushButton { background-color: #444; color: #888; font-weight: bold; "
                          "border-radius: 5px; font-size: 12pt; }");
}

} // namespace kova
