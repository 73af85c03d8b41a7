/*
 * Builds the whole dashboard in the constructor: a sidebar on the left and, on the right, the
 * trading bar, the link banner, the notices and a stack of six pages. A sidebar button calls
 * switch_tab, which finds the page by its place in page_names, so that list and the order of the
 * stack must agree. One builder makes both signal pages and fills a SignalPageControls for each;
 * the shortcuts ask current_signal_page which of them is shown. Buttons such as Refresh All,
 * Logout and Submit Payment get no handler here: their pointers are kept in members for other code
 * to connect.
 */
#include "dashboard_page.h"

#include "framed_box.h"
#include "notice_panel.h"
#include "portfolio_summary.h"
#include "search_keys.h"
#include "status_light.h"
#include "theme.h"
#include "trading_bar.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace kova {

namespace {

QLabel* styled_label(const QString& text, const QString& style, QWidget* parent,
                     Qt::Alignment align = Qt::Alignment()) {
    auto* label = new QLabel(text, parent);
    // Several of these show what the server or the broker sent: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    // Without a flag the label keeps QLabel's own default alignment.
    if (align)
        label->setAlignment(align);
    return label;
}

} // namespace

// These names are the button texts, the keys of nav_btns and, by position, the indexes of
// content_stack. "Position" is 0 and "Payment" is 5; a page added, removed or moved here needs the
// same change in the constructor's addWidget calls.
const QStringList& DashboardPage::page_names() {
    static const QStringList names{QStringLiteral("Position"), QStringLiteral("Investment"),
                                   QStringLiteral("Intraday"), QStringLiteral("Option"),
                                   QStringLiteral("Hedging"),  QStringLiteral("Payment")};
    return names;
}

DashboardPage::DashboardPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // The sidebar is built before content_stack exists. Its buttons use the stack only when
    // clicked, so the builder itself must not call switch_tab.
    layout->addWidget(build_sidebar());

    content_stack = new QStackedWidget(this);
    const QStringList signal_headers; // the signal tables get their columns from the window
    tbl_inv = create_table(signal_headers);
    tbl_intra = create_table(signal_headers);
    view_pos = build_position_page();
    view_inv = setup_tab_with_search(QStringLiteral("INV"), tbl_inv, inv_controls);
    view_intra = setup_tab_with_search(QStringLiteral("INTRA"), tbl_intra, intra_controls);
    // Plain copies of pointers that setup_tab_with_search has just filled in, so these lines, and
    // the filter connections below, must come after both calls.
    cb_inv = inv_controls.cb_strategy;
    cb_intra = intra_controls.cb_strategy;
    // One filter over both lists: what is typed on one page shows on the other.
    for (auto [from, to] :
         {std::pair{&inv_controls, &intra_controls}, std::pair{&intra_controls, &inv_controls}})
        connect(from->txt_filter, &QLineEdit::textChanged, to->txt_filter,
                [to = to](const QString& text) {
                    // The two connections point at each other, and this test ends the echo. Typing
                    // "TA" on one page sets "TA" on the other, whose signal comes back and finds
                    // the text equal. Setting it again would throw the cursor of the field being
                    // typed in to its end.
                    if (to->txt_filter->text() != text)
                        to->txt_filter->setText(text);
                });
    view_pay = build_payment_page();
    // The order of these six calls gives each page its index and must follow page_names: the two
    // placeholders take 3 and 4, for Option and Hedging.
    content_stack->addWidget(view_pos);
    content_stack->addWidget(view_inv);
    content_stack->addWidget(view_intra);
    content_stack->addWidget(build_placeholder(QStringLiteral("OPTION CHAIN COMING SOON")));
    content_stack->addWidget(build_placeholder(QStringLiteral("HEDGING COMING SOON")));
    content_stack->addWidget(view_pay);
    trading_bar = new TradingBar(this);
    notice_panel = new NoticePanel(this);
    lbl_link_banner = styled_label(QString(),
                                   QStringLiteral("background-color: #3e2a00; color: #FFD54F; "
                                                  "font-weight: bold; padding: 8px; "
                                                  "border-left: 4px solid #FFB300;"),
                                   this);
    lbl_link_banner->setWordWrap(true);
    lbl_link_banner->hide();
    auto* content = new QVBoxLayout();
    content->setSpacing(0);
    content->addWidget(trading_bar);
    auto* banner_row = new QVBoxLayout();
    banner_row->setContentsMargins(10, 6, 10, 0);
    banner_row->addWidget(lbl_link_banner);
    banner_row->addWidget(notice_panel);
    content->addLayout(banner_row);
    // Only the stack has a stretch factor, so it takes the height left over, and gives it up again
    // when the banner or a notice appears above it.
    content->addWidget(content_stack, 1);
    layout->addLayout(content, 1);
    add_shortcuts();
}

// Can be const because it changes the label behind the pointer, not the struct; that lets it be
// called through the const pointer current_signal_page returns. Each call replaces the whole style
// sheet, so "border: none" has to stand in both variants.
void SignalPageControls::show_feedback(const QString& text, bool ok) const {
    lbl_feedback->setText(text);
    lbl_feedback->setStyleSheet(ok ? QStringLiteral("color: #81C784; border: none;")
                                   : QStringLiteral("color: #FFB74D; border: none;"));
}

void DashboardPage::add_shortcuts() {
    // Anywhere on the dashboard: the keys act on the signal page shown, and only there.
    const auto add = [this](const QKeySequence& keys, auto slot) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys work only while the focus is on this page or a widget inside it. The default
        // context would answer to them anywhere in the window, even with the focus outside the
        // dashboard.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    for (const auto& [key, side] : {std::pair{Qt::Key_F1, "BUY"}, std::pair{Qt::Key_F2, "SELL"}}) {
        const QString trans_type = QString::fromLatin1(side);
        // The page is looked up at each key press, not when the shortcut is made. F2 on the
        // Intraday page emits ("INTRA", "SELL"); on a page without signals, such as Payment, there
        // is no page to name and nothing is emitted.
        add(QKeySequence(key), [this, trans_type] {
            if (const SignalPageControls* page = current_signal_page())
                emit trade_key_pressed(page->tab_code, trans_type);
        });
    }
    add(QKeySequence::Find, [this] {
        if (const SignalPageControls* page = current_signal_page()) {
            page->txt_search->setFocus(Qt::ShortcutFocusReason);
            // Selects the old search text so that the next key typed replaces it.
            page->txt_search->selectAll();
        }
    });
}

// value() gives an empty string for an index outside the list, such as the -1 of an empty stack.
QString DashboardPage::current_tab() const {
    return page_names().value(content_stack->currentIndex());
}

// Compares widgets rather than indexes, so it does not depend on the page order. The pointer leads
// to a member of this object: it lives as long as the dashboard, and is null on the four pages
// that are not signal lists.
const SignalPageControls* DashboardPage::current_signal_page() const {
    if (content_stack->currentWidget() == view_inv)
        return &inv_controls;
    if (content_stack->currentWidget() == view_intra)
        return &intra_controls;
    return nullptr;
}

// The text also decides whether the banner shows: an empty string clears and hides it, so there is
// no separate hide call. Repeating the same text leaves the label's content untouched.
void DashboardPage::show_link_banner(const QString& text) {
    if (lbl_link_banner->text() != text)
        lbl_link_banner->setText(text);
    lbl_link_banner->setVisible(!text.isEmpty());
}

QWidget* DashboardPage::build_sidebar() {
    auto* sidebar = new QFrame(this);
    sidebar->setFixedWidth(270);
    // A style sheet without a selector also reaches the child widgets, so the right-hand border
    // would be drawn on the labels too. That is why the labels in here carry "border: none" in
    // their own style.
    sidebar->setStyleSheet(
        QStringLiteral("background-color: #2d2d2d; border-right: 1px solid #3e3e3e;"));
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(10, 20, 10, 10);
    layout->setSpacing(15);

    auto* banner = new FramedBox(sidebar);
    auto* banner_layout = new QVBoxLayout(banner);
    banner_layout->addWidget(styled_label(QStringLiteral("DRAVIK'S"),
                                          QStringLiteral("color: orange; font-weight: bold; "
                                                         "border: none;"),
                                          banner, Qt::AlignCenter));
    auto* lamp_row = new QHBoxLayout();
    lamp_row->setAlignment(Qt::AlignCenter);
    // The lamp starts red, as does the broker lamp below, and keeps that colour until other code
    // changes it.
    light_server = new StatusLight(QStringLiteral("red"), 14, banner);
    lamp_row->addWidget(light_server);
    lamp_row->addWidget(styled_label(QStringLiteral("KOVA"),
                                     QStringLiteral("color: #4CAF50; font-weight: bold; "
                                                    "font-size: 18pt; border: none;"),
                                     banner));
    banner_layout->addLayout(lamp_row);
    lbl_link_warning = styled_label(QStringLiteral("Server link not encrypted"),
                                    QStringLiteral("color: orange; font-weight: bold; "
                                                   "border: none;"),
                                    banner, Qt::AlignCenter);
    lbl_link_warning->setToolTip(
        QStringLiteral("The address uses ws:// to another machine: the login and broker "
                       "secrets cross the network in plain text. Connect with wss:// to "
                       "encrypt them."));
    lbl_link_warning->hide();
    banner_layout->addWidget(lbl_link_warning);
    layout->addWidget(banner);

    auto* client = new FramedBox(sidebar);
    auto* client_layout = new QVBoxLayout(client);
    lbl_client_name = styled_label(QStringLiteral("Guest"),
                                   QStringLiteral("font-size: 12pt; font-weight: bold; "
                                                  "border: none;"),
                                   client, Qt::AlignCenter);
    lbl_client_mobile = styled_label(QString(), QStringLiteral("color: #aaa; border: none;"),
                                     client, Qt::AlignCenter);
    client_layout->addWidget(lbl_client_name);
    client_layout->addWidget(lbl_client_mobile);
    layout->addWidget(client);

    auto* broker = new FramedBox(sidebar);
    auto* broker_layout = new QVBoxLayout(broker);
    broker_layout->addWidget(
        styled_label(QStringLiteral("ACTIVE BROKER"),
                     QStringLiteral("border:none; color:%1").arg(palette::muted), broker));
    auto* broker_row = new QHBoxLayout();
    broker_row->setAlignment(Qt::AlignCenter);
    light_broker = new StatusLight(QStringLiteral("red"), 14, broker);
    lbl_broker_name = styled_label(
        QStringLiteral("None"),
        QStringLiteral("color: %1; font-weight: bold; border: none;").arg(palette::info), broker);
    broker_row->addWidget(light_broker);
    broker_row->addWidget(lbl_broker_name);
    broker_layout->addLayout(broker_row);
    lbl_broker_note = styled_label(QString(),
                                   QStringLiteral("color: #FFB74D; border: none; "
                                                  "font-size: 9pt;"),
                                   broker, Qt::AlignCenter);
    lbl_broker_note->setWordWrap(true);
    // Starts hidden, so an empty note takes no room in the box.
    lbl_broker_note->hide();
    broker_layout->addWidget(lbl_broker_note);
    btn_broker_login = new QPushButton(QStringLiteral("Broker Login"), broker);
    broker_layout->addWidget(btn_broker_login);
    layout->addWidget(broker);

    for (const QString& name : page_names()) {
        auto* button = new QPushButton(name, sidebar);
        // No button is checked at this point, although the stack already shows its first page once
        // filled; the first switch_tab call sets the mark.
        button->setCheckable(true);
        // The focus frame must not shift the text: 2 px of border plus 10 px of padding equal the
        // 12 px of padding an unchecked button has without focus. Change one of these numbers and
        // the others have to follow.
        button->setStyleSheet(QStringLiteral(
            "QPushButton { text-align: left; padding: 12px; background: transparent; "
            "font-weight: bold; border-radius: 5px; } QPushButton:checked { background-color: "
            "#3e3e3e; border-left: 4px solid #4CAF50; } "
            "QPushButton:focus { border: 2px solid #4FC3F7; padding: 10px; }"));
        // The lambda keeps its own copy of the name, the same string that serves as the key in
        // nav_btns, so switch_tab can both mark the button and find the page from it.
        connect(button, &QPushButton::clicked, this, [this, name] { switch_tab(name); });
        nav_btns.insert(name, button);
        layout->addWidget(button);
    }
    layout->addStretch();
    btn_logout = new QPushButton(QStringLiteral("Logout"), sidebar);
    btn_logout->setStyleSheet(QStringLiteral("background-color: #d32f2f;"));
    layout->addWidget(btn_logout);
    return sidebar;
}

QWidget* DashboardPage::build_position_page() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* top = new QHBoxLayout();
    top->addWidget(styled_label(QStringLiteral("Portfolio Overview"),
                                QStringLiteral("font-size:16pt; font-weight:bold; color:#aaa;"),
                                page));
    top->addStretch();
    btn_refresh_all = new QPushButton(QStringLiteral("Refresh All"), page);
    btn_test_buy = new QPushButton(QStringLiteral("Test Buy"), page);
    btn_test_buy->setStyleSheet(QStringLiteral("background-color:#007acc"));
    top->addWidget(btn_refresh_all);
    btn_journal = new QPushButton(QStringLiteral("Journal"), page);
    top->addWidget(btn_journal);
    top->addWidget(btn_test_buy);
    layout->addLayout(top);

    summary = new PortfolioSummary(page);
    // Second pointers to labels that the summary holds, so callers can reach them straight from
    // the page; they are valid only as long as the summary is.
    lbl_avail = summary->lbl_avail;
    lbl_used = summary->lbl_used;
    layout->addWidget(summary);

    // Two header lists serve four tables: holdings and net positions share this one, pending
    // orders and the order history share the next. A column changed here changes in both tables of
    // the pair.
    const QStringList holding_headers{QStringLiteral("Script"), QStringLiteral("Qty"),
                                      QStringLiteral("Avg"), QStringLiteral("LTP"),
                                      QStringLiteral("P/L")};
    const QStringList order_headers{QStringLiteral("Time"), QStringLiteral("Script"),
                                    QStringLiteral("Qty"), QStringLiteral("Price"),
                                    QStringLiteral("Status")};
    tbl_hold = create_table(holding_headers);
    tbl_net = create_table(holding_headers);
    tbl_pend = create_table(order_headers);
    tbl_rej = create_table(order_headers);
    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    // Title colours that read on the frame's dark background.
    grid->addWidget(wrap_frame(QStringLiteral("HOLDINGS"), QLatin1String(palette::gain), tbl_hold),
                    0, 0);
    grid->addWidget(
        wrap_frame(QStringLiteral("NET POSITIONS"), QLatin1String(palette::info), tbl_net), 0, 1);
    grid->addWidget(
        wrap_frame(QStringLiteral("PENDING ORDERS"), QLatin1String(palette::warning), tbl_pend), 1,
        0);
    // Complete, cancelled and rejected orders alike.
    grid->addWidget(
        wrap_frame(QStringLiteral("ORDER HISTORY"), QLatin1String(palette::history), tbl_rej), 1,
        1);
    layout->addLayout(grid);
    return page;
}

// Builds one signal page around a table the caller has already made, and writes each control's
// pointer into `controls`. It runs once per page, so whatever is added here appears on both; the
// differences are the tab code, the search hint made from it and the table.
QWidget* DashboardPage::setup_tab_with_search(const QString& tab_code, QTableWidget* table,
                                              SignalPageControls& controls) {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    controls.tab_code = tab_code;
    auto* row = new QHBoxLayout();
    controls.btn_db = new QPushButton(QStringLiteral("\u2B07 DB"), page);
    controls.btn_db->setFixedWidth(50);
    controls.txt_search = new QLineEdit(page);
    controls.txt_search->setPlaceholderText(QStringLiteral("Search ") + tab_code +
                                            QStringLiteral(" Scripts..."));
    controls.txt_search->setStyleSheet(QStringLiteral("font-size: 11pt; padding: 5px;"));
    controls.txt_search->setToolTip(
        QStringLiteral("Type the start of a script name (Ctrl+F comes here). Up/Down choose a "
                       "suggestion, Return takes it, Return again adds it."));
    controls.btn_add = new QPushButton(QStringLiteral("Add"), page);
    controls.btn_add->setStyleSheet(
        QStringLiteral("background-color: #2E7D32; font-weight: bold; color: white;"));
    controls.btn_add->setFixedWidth(80);
    controls.btn_add->setToolTip(
        QStringLiteral("Ask the server to add the script to this list (Return in the search "
                       "field)"));
    controls.cb_strategy = new QComboBox(page);
    controls.cb_strategy->addItems({QStringLiteral("DIR2"), QStringLiteral("DIR3")});
    row->addWidget(controls.btn_db);
    row->addWidget(controls.txt_search);
    row->addWidget(controls.btn_add);
    row->addWidget(controls.cb_strategy);
    layout->addLayout(row);

    controls.lst_suggestions = new QListWidget(page);
    controls.lst_suggestions->setStyleSheet(
        QStringLiteral("background-color: #333; color: white; border: 1px solid #555;"));
    controls.lst_suggestions->setFixedHeight(150);
    controls.lst_suggestions->setFocusPolicy(Qt::NoFocus); // the keys stay in the search field
    // Hidden, the list gives its 150 px to the table below; shown, it pushes the table down rather
    // than covering it.
    controls.lst_suggestions->hide();
    layout->addWidget(controls.lst_suggestions);
    // Gets both widgets by pointer, so it can be made only after the field and the list exist.
    controls.search_keys = new SearchKeys(controls.txt_search, controls.lst_suggestions);

    auto* second = new QHBoxLayout();
    controls.lbl_feedback = styled_label(QString(), QStringLiteral("border: none;"), page);
    controls.txt_filter = new QLineEdit(page);
    controls.txt_filter->setPlaceholderText(QStringLiteral("Filter scripts\u2026"));
    controls.txt_filter->setClearButtonEnabled(true);
    controls.txt_filter->setFixedWidth(220);
    controls.txt_filter->setToolTip(
        QStringLiteral("Show only the scripts whose name or code holds this text, in both "
                       "lists"));
    // The stretch goes to the feedback text, which keeps the filter at the right edge at its fixed
    // width even while there is no feedback.
    second->addWidget(controls.lbl_feedback, 1);
    second->addWidget(controls.txt_filter);
    layout->addLayout(second);

    // The table was created before this page; from here on the page is its parent and deletes it.
    table->setParent(page);
    layout->addWidget(table);
    // Each call puts its second widget right after its first, so the chain has to be given in this
    // order: DB, search, Add, strategy, filter, table. The suggestion list is left out because it
    // takes no focus.
    setTabOrder(controls.btn_db, controls.txt_search);
    setTabOrder(controls.txt_search, controls.btn_add);
    setTabOrder(controls.btn_add, controls.cb_strategy);
    setTabOrder(controls.cb_strategy, controls.txt_filter);
    setTabOrder(controls.txt_filter, table);
    return page;
}

// The label itself is the page put into the stack; there is no container around it.
QWidget* DashboardPage::build_placeholder(const QString& text) {
    auto* label = styled_label(text, QStringLiteral("font-size: 20pt; color: #555; border: none;"),
                               this, Qt::AlignCenter);
    return label;
}

QWidget* DashboardPage::build_payment_page() {
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    auto* box = new FramedBox(page);
    // The fixed size and the centred placement keep the box the same however large the window is.
    box->setFixedSize(400, 500);
    outer->addWidget(box, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(box);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(20);

    layout->addWidget(styled_label(QStringLiteral("SCAN TO PAY"),
                                   QStringLiteral("border:none; color:#4CAF50; font-weight:bold; "
                                                  "font-size:18pt"),
                                   box, Qt::AlignCenter));
    lbl_qr = styled_label(QStringLiteral("QR CODE"),
                          QStringLiteral("border: 2px dashed #555; background: white; "
                                         "color: black;"),
                          box, Qt::AlignCenter);
    lbl_qr->setFixedSize(250, 250);
    const QString qr_path = QStringLiteral("payment_qr.jpeg");
    // The name is relative, so the file is looked for in the working directory of the process, and
    // only once, while the page is being built. Without it the words "QR CODE" stay in the dashed
    // box.
    if (QFileInfo::exists(qr_path)) {
        // A file that is no readable image leaves the box empty.
        const QPixmap image(qr_path);
        // Setting a pixmap replaces the label's text. The image is fitted into the square without
        // distortion: one of 500 by 1000 pixels becomes 125 by 250.
        lbl_qr->setPixmap(
            image.isNull() ? QPixmap()
                           : image.scaled(250, 250, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    layout->addWidget(lbl_qr, 0, Qt::AlignCenter);

    txt_ref = new QLineEdit(box);
    txt_ref->setPlaceholderText(QStringLiteral("Enter Reference No"));
    txt_ref->setAlignment(Qt::AlignCenter);
    layout->addWidget(txt_ref);
    btn_pay = new QPushButton(QStringLiteral("Submit Payment"), box);
    btn_pay->setStyleSheet(
        QStringLiteral("background-color: #2E7D32; padding: 10px; font-weight: bold;"));
    layout->addWidget(btn_pay);
    return page;
}

// Goes through each button instead of only the new one, since nothing groups them to uncheck the
// rest. A click on the page already shown has just toggled its checkable button off, and this loop
// turns it on again.
void DashboardPage::switch_tab(const QString& name) {
    for (auto it = nav_btns.begin(); it != nav_btns.end(); ++it)
        it.value()->setChecked(it.key() == name);
    // "Investment" gives 1, which is view_inv in the stack. A name not in the list gives -1, and
    // the page shown then stays.
    const int index = page_names().indexOf(name);
    if (index >= 0)
        content_stack->setCurrentIndex(index);
}

} // namespace kova
