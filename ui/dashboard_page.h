#pragma once

#include <QMap>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace kova {

class NoticePanel;
class PortfolioSummary;
class SearchKeys;
class StatusLight;
class TradingBar;

// The controls above a signal table: master download, search, add and strategy choice.
struct SignalPageControls {
    QString tab_code; // "INV" or "INTRA"
    QPushButton* btn_db = nullptr;
    QLineEdit* txt_search = nullptr;
    QPushButton* btn_add = nullptr;
    QComboBox* cb_strategy = nullptr;
    QListWidget* lst_suggestions = nullptr;
    SearchKeys* search_keys = nullptr;
    // What became of the last add, and the filter that narrows both tables.
    QLabel* lbl_feedback = nullptr;
    QLineEdit* txt_filter = nullptr;

    // `ok`: green for done, amber for what needs the user's eye.
    void show_feedback(const QString& text, bool ok) const;
};

// The working screen: a sidebar with lamps, names and navigation beside six content pages.
// It only builds widgets and switches pages; the window wires the actions.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    // The navigation names, in page order.
    static const QStringList& page_names();

    explicit DashboardPage(QWidget* parent = nullptr);

    // Marks the button named `name` (unmarks all for an unknown name) and shows its page.
    void switch_tab(const QString& name);
    // The navigation name of the page shown.
    QString current_tab() const;
    // The controls of the signal page shown, or none on another page.
    const SignalPageControls* current_signal_page() const;

    // The banner over every page while prices are not live; an empty text hides it.
    void show_link_banner(const QString& text);

    StatusLight* light_server;
    QLabel* lbl_link_warning; // shown while the server link runs unencrypted over a network
    StatusLight* light_broker;
    QLabel* lbl_broker_name;
    QLabel* lbl_client_name;
    QLabel* lbl_client_mobile;
    QLabel* lbl_broker_note; // what the stored broker login is waiting for, when anything
    QPushButton* btn_broker_login;
    QMap<QString, QPushButton*> nav_btns;
    QPushButton* btn_logout;
    QStackedWidget* content_stack;
    TradingBar* trading_bar;   // above every page
    QLabel* lbl_link_banner;   // above every page while prices are not live
    NoticePanel* notice_panel; // above every page, below the trading bar

    QWidget* view_pos;
    QPushButton* btn_refresh_all;
    QPushButton* btn_journal;
    QPushButton* btn_test_buy;
    PortfolioSummary* summary; // funds and P&L figures above the tables
    QLabel* lbl_avail;         // in `summary`
    QLabel* lbl_used;          // in `summary`
    QTableWidget* tbl_hold;
    QTableWidget* tbl_net;
    QTableWidget* tbl_pend;
    QTableWidget* tbl_rej;

    QTableWidget* tbl_inv;
    QTableWidget* tbl_intra;
    QWidget* view_inv;
    QWidget* view_intra;
    SignalPageControls inv_controls;
    SignalPageControls intra_controls;
    QComboBox* cb_inv;
    QComboBox* cb_intra;

    QWidget* view_pay;
    QLabel* lbl_qr;
    QLineEdit* txt_ref;
    QPushButton* btn_pay;

signals:
    // F1 or F2 on a signal page: "BUY" or "SELL" for the page's selected row.
    void trade_key_pressed(const QString& tab_code, const QString& trans_type);

private:
    void add_shortcuts();
    QWidget* build_sidebar();
    QWidget* build_position_page();
    QWidget* setup_tab_with_search(const QString& tab_code, QTableWidget* table,
                                   SignalPageControls& controls);
    QWidget* build_placeholder(const QString& text);
    QWidget* build_payment_page();
};

} // namespace kova
