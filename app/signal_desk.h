#pragma once

#include "link/session_state.h"
#include "signals/add_feedback.h"
#include "signals/auto_trade_state.h"
#include "signals/script_master.h"
#include "signals/signal_display_row.h"
#include "signals/signal_table.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QWidget;

namespace kova {

class DashboardPage;
class MessagePresenter;
struct SignalPageControls;

// The two signal pages around their tables: the redraws, the switches and quantities of the
// rows, the master search and the adds with what became of them, the filter, the strategy
// choice and F1/F2. The entries and the master are the window's; this only edits them. UI
// thread.
class SignalDesk : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> save_auto_trade;
        std::function<void(const QString& code, const QString& name, const QString& trans_type,
                           const QString& qty, const QString& exch)>
            manual_trade;
        std::function<void()> download_master;
        std::function<void(const QString& tab, const QString& strategy)> strategy_chosen;
        std::function<double()> wall_clock;
    };

    SignalDesk(DashboardPage* page, AutoTradeState& state, const std::vector<MasterScript>& master,
               std::shared_ptr<SessionState> session, std::shared_ptr<MessagePresenter> presenter,
               QWidget* box_parent, Hooks hooks);
    ~SignalDesk() override;

    // `strategy` empty: "DIR2".
    void fill(const QString& tab, const std::vector<SignalDisplayRow>& rows,
              const QString& strategy);
    // Dims the prices while they are not live; reports adds the lists have settled.
    void show_link_state(bool live, const QString& banner);
    void check_adds(const Json* snapshot);
    // Asks the server to add the script typed or picked on the page `tab_code`.
    void req_add(const QString& script_name, const QString& tab_code);
    void set_headers(const QString& tab, const QString& strategy);
    // The page's switches are set from the entries again at once, not at the next redraw.
    void toggle_auto(QPushButton* btn, const QString& code, const QString& store_key);
    void update_local_state(const QString& code, const QString& store_key,
                            std::optional<QString> qty, std::optional<bool> active = {});

    SignalTable& table(const QString& tab);

private:
    void wire(const SignalPageControls& page);
    void on_search_text(const SignalPageControls& page, const QString& text);
    void pick_suggestion(const SignalPageControls& page, const QString& text);
    void add_script(const SignalPageControls& page);
    const SignalPageControls& controls(const QString& tab_code) const;
    void show_add_notes(const std::vector<AddFeedback::Note>& notes);

    DashboardPage* page_;
    AutoTradeState& state_;
    const std::vector<MasterScript>& master_;
    std::shared_ptr<SessionState> session_;
    std::shared_ptr<MessagePresenter> presenter_;
    QWidget* box_parent_;
    Hooks hooks_;
    std::unique_ptr<SignalTable> inv_;
    std::unique_ptr<SignalTable> intra_;
    AddFeedback add_feedback_;
};

} // namespace kova
