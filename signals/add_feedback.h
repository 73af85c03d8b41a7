#pragma once

#include "script_master.h"
#include "storage/json_text.h"

#include <QString>

#include <vector>

namespace kova {

// What became of the scripts the user asked the server to add. The server answers an add
// request with nothing but its next lists, so the lists are the answer: a script that shows
// up there was added, one that was there already is said so at once, and one that does not
// show up in time is reported as not added.
class AddFeedback {
public:
    static constexpr double wait_seconds = 15.0;

    struct Note {
        QString tab_code; // the page to tell: "INV" or "INTRA"
        QString text;
        bool ok = false;
    };

    // `request` was just sent from the page `tab_code`; `snapshot` is what the lists hold now.
    Note sent(const AddRequest& request, const QString& tab_code, const Json* snapshot, double now);
    // The requests that `snapshot` or the time settles, each reported once.
    std::vector<Note> check(const Json* snapshot, double now);
    bool waiting() const { return !waiting_.empty(); }

private:
    struct Waiting {
        AddRequest request;
        QString tab_code;
        double sent_at = 0;
    };
    std::vector<Waiting> waiting_;
};

// Whether the snapshot's list ("INVESTMENT" or "INTRADAY") holds the script by its code or,
// for a name sent as its own code, by its name.
bool list_holds(const Json* snapshot, const AddRequest& request);

} // namespace kova
