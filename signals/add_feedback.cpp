/*
 * Settles add requests by looking for the script in the server's lists. sent() either answers at
 * once or queues the request with its time; check() later walks the queue and turns each found or
 * overdue entry into a note. Both rely on list_holds(), and their `now` must come from one clock
 * in seconds.
 */
#include "add_feedback.h"

#include "signal_values.h"

namespace kova {

bool list_holds(const Json* snapshot, const AddRequest& request) {
    if (!snapshot || !snapshot->is_array())
        return false;
    // Any list other than INVESTMENT is looked up as Script 2.
    const char* tab = request.list == QLatin1String("INVESTMENT") ? "Script 1" : "Script 2";
    for (const Json& t : *snapshot) {
        // Compared as Json, so a tab_name that is not a string simply differs instead of throwing.
        if (!t.is_object() || t.value("tab_name", Json()) != Json(tab))
            continue;
        const auto rows = t.find("scripts");
        if (rows == t.end() || !rows->is_array())
            return false;
        for (const Json& row : *rows) {
            if (!row.is_object())
                continue;
            // Only the row's name is upper-cased, so request.name must already be upper case to
            // match.
            if (member_text(row, "SCRIPT CODE", QString()).trimmed() == request.code ||
                member_text(row, "SCRIPT NAME", QString()).trimmed().toUpper() == request.name)
                return true;
        }
        return false; // the first tab of that name is the list
    }
    return false;
}

AddFeedback::Note AddFeedback::sent(const AddRequest& request, const QString& tab_code,
                                    const Json* snapshot, double now) {
    if (list_holds(snapshot, request))
        return {tab_code, request.name + QStringLiteral(" is already in ") + request.list, false};
    waiting_.push_back({request, tab_code, now});
    return {
        tab_code,
        QStringLiteral("Asked the server to add %1 to %2\u2026").arg(request.name, request.list),
        true};
}

std::vector<AddFeedback::Note> AddFeedback::check(const Json* snapshot, double now) {
    std::vector<Note> notes;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // Tested before the clock, so a script found at 20 s still counts as added; at exactly 15
        // s an unlisted one keeps waiting.
        if (list_holds(snapshot, it->request)) {
            notes.push_back({it->tab_code,
                             QStringLiteral("Added to ") + it->request.list + QStringLiteral(": ") +
                                 it->request.name,
                             true});
        } else if (now - it->sent_at > wait_seconds) {
            notes.push_back({it->tab_code,
                             QStringLiteral("%1 is not in %2: the server has not listed it "
                                            "(%3 s after the request)")
                                 .arg(it->request.name, it->request.list)
                                 .arg(int(wait_seconds)),
                             false});
        } else {
            ++it;
            continue;
        }
        it = waiting_.erase(it);
    }
    return notes;
}

} // namespace kova
