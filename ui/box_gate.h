#pragma once

#include <QString>

#include <functional>
#include <map>

namespace kova {

// The boxes that answer server messages. A modal box runs an event loop of its own, in which
// the link delivers the next messages: a box opened inside a message's handling would let a
// flood of answers nest boxes until the stack runs out. So each box opens after the handler
// has returned, and while one of its kind is waiting or open, the next of that kind is only
// counted and logged. UI thread only.
class BoxGate {
public:
    // Opens the box; returns when the user has closed it.
    using Show = std::function<void()>;
    // `defer` runs a callable after the current handler has returned (post_to_ui).
    using Defer = std::function<void(std::function<void()>)>;

    explicit BoxGate(Defer defer);

    // Shows the box of `kind` soon, unless one of that kind is waiting or open.
    void request(const QString& kind, Show show);
    // Whether a box of `kind` is waiting or open.
    bool busy(const QString& kind) const;
    // Boxes of `kind` folded into the one waiting or open.
    int folded(const QString& kind) const;

private:
    struct State {
        bool busy = false;
        int folded = 0;
    };
    Defer defer_;
    std::map<QString, State> kinds_;
};

} // namespace kova
