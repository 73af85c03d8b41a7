#pragma once

#include "storage/notice_log.h"

#include <QFrame>

class QLabel;
class QListWidget;
class QPushButton;

namespace kova {

// The notice area above every dashboard page: the recent events of a NoticeLog, newest first,
// each with its Indian time and a mark that tells success from failure. Three lines show; the
// toggle shows more. It never takes the focus from what the user is doing.
class NoticePanel : public QFrame {
    Q_OBJECT
public:
    explicit NoticePanel(QWidget* parent = nullptr);

    // Shows the log as it is now; cheap enough for every event (at most its capacity of lines).
    void show_notices(const NoticeLog& log);
    // Shows `lines` lines of the list without scrolling.
    void set_visible_lines(int lines);

    // The list's line of a notice: its time and text.
    static QString line_text(const Notice& notice);

    QListWidget* lst_notices;
    QLabel* lbl_title;
    QPushButton* btn_more;

protected:
    // The theme's font reaches the list only when it is shown: its lines are measured then.
    void showEvent(QShowEvent* event) override;

private:
    int line_height() const;

    bool expanded_ = false;
    int lines_ = 3;
};

} // namespace kova
