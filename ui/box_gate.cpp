/*
 * Keeps one state per kind of box: request() marks the kind busy and defers its box, and further
 * requests of that kind only raise a counter until the box has closed.
 */
#include "box_gate.h"

#include "storage/log.h"

namespace kova {

BoxGate::BoxGate(Defer defer) : defer_(std::move(defer)) {}

void BoxGate::request(const QString& kind, Show show) {
    State& state = kinds_[kind];
    if (state.busy) {
        ++state.folded;
        return;
    }
    state.busy = true;
    // The gate outlives the deferred call only while its owner does; the owner's deferral
    // checks that.
    defer_([this, kind, show = std::move(show)] {
        show();
        State& s = kinds_[kind];
        if (s.folded > 0)
            log_line(QStringLiteral("CLIENT: %1 more \"%2\" answer(s) came while its box was "
                                    "open; not shown.")
                         .arg(s.folded)
                         .arg(kind));
        // Clears the busy flag and the count only after show() has returned, so requests made from
        // the box's own event loop still find the kind busy.
        s = State();
    });
}

bool BoxGate::busy(const QString& kind) const {
    const auto it = kinds_.find(kind);
    return it != kinds_.end() && it->second.busy;
}

int BoxGate::folded(const QString& kind) const {
    const auto it = kinds_.find(kind);
    return it == kinds_.end() ? 0 : it->second.folded;
}

} // namespace kova
