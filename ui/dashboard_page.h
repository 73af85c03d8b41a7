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

    StatusLight* light_server;
    QLabel* lbl_link_warning; // shown while the server link runs unencrypted over a network
    StatusLight* light_broker;
    QLabel* lbl_broker_name;
    QLabel* lbl_client_name;
    QLabel* lbl_client_mobile;
    QPushButton* btn_broker_login;
    QMap<QString, QPushButton*> nav_btns;
    QPushButton* btn_logout;
    QStackedWidget* content_stack;
    TradingBar* trading_bar;   // above every page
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

private:
    QWidget* build_sidebar();
    QWidget* build_position_page();
    QWidget* setup_tab_with_search(const QString& tab_code, QTableWidget* table,
                                   SignalPageControls& controls);
    QWidget* build_placeholder(const QString& text);
    QWidget* build_payment_page();
};

} // namespace kova
