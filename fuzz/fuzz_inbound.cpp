// One text from the signal server: parsed as the link parses it, dispatched as the window
// dispatches it, re-encoded, and a snapshot run through two engine ticks with every entry
// switched on, so the order decisions see it too.
#include "fuzz_check.h"
#include "link/protocol.h"
#include "signals/auto_trade_engine.h"
#include "signals/script_master.h"

#include <cstdint>
#include <string_view>

using namespace kova;

namespace {

void engine_ticks(const Json& snapshot) {
    AutoTradeState state;
    LastTradeTimes last_trade;
    int orders = 0;
    double now = 1.7e9;
    AutoTradeEngine::Hooks hooks;
    hooks.now = [&now] { return now; };
    hooks.put_order = [&orders](OrderTask) { ++orders; };
    hooks.save_settings = [] {};
    hooks.order_refused = [](const OrderTask&, const QString&) {};
    AutoTradeEngine engine(state, last_trade, hooks);
    engine.set_session_confirmed(true);
    for (const char* broker : {"ANGELONE", "SHAREKHAN"}) {
        (void)engine.process_investment_data(snapshot, QStringLiteral("DIR2"),
                                             QStringLiteral("DIR2"), QString::fromLatin1(broker));
        for (auto& [code, strategies] : state.scripts())
            for (auto& [key, entry] : strategies)
                const_cast<AutoTradeEntry&>(entry).active = true;
        now += AutoTradeEngine::guard_seconds + 1;
        (void)engine.process_investment_data(snapshot, QStringLiteral("DIR3"),
                                             QStringLiteral("DIR3"), QString::fromLatin1(broker));
    }
    // Stored and read back, the state is the same.
    const Json stored = state.to_json();
    FUZZ_CHECK(AutoTradeState::from_json(stored).to_json() == stored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Json> parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return 0;
    // What the link hands to the UI thread is a copy; the encoders see every message.
    const Json message = *parsed;
    const std::string wire = to_wire_text(message);
    const std::optional<Json> again = parse_json(wire);
    FUZZ_CHECK(again && to_wire_text(*again) == wire);
    (void)to_file_text(message);

    using protocol::MessageKind;
    switch (protocol::classify_message(message)) {
    case MessageKind::Snapshot:
        engine_ticks(protocol::snapshot_of(message));
        break;
    case MessageKind::LoginResponse:
        (void)protocol::decode_login_response(message);
        break;
    case MessageKind::SignupResponse:
        (void)protocol::decode_signup_response(message);
        break;
    case MessageKind::FetchHistoryRequest:
        (void)protocol::decode_history_task(message);
        break;
    case MessageKind::ProcessHistoryTasks:
        for (const auto& task : protocol::decode_history_batch(message))
            (void)protocol::build_history_task_response(task.server_row_index, Json::array(), true);
        break;
    case MessageKind::ScriptMasterResponse: {
        const auto answer = protocol::decode_script_master_response(message);
        const auto master = master_from_download(answer.items);
        FUZZ_CHECK(master_from_stored(master_to_stored(master)).size() == master.size());
        (void)search_master(master, QStringLiteral("a"));
        break;
    }
    case MessageKind::BrokerLoginSuccess:
    case MessageKind::Ignored:
        break;
    }
    return 0;
}
