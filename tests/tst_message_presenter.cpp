/*
 * Runs the dialog presenter on real message boxes and reads back what their labels would display,
 * to prove that text from outside appears as characters and not as markup. A blocking call is
 * handled by calling when_box_opens first: its timer fires inside the box's own event loop,
 * captures the labels and presses a button, which lets the call return. The notify case needs no
 * timer, because the test finds the box among the parent's children afterwards. Captured values
 * are compared once the presenter has returned.
 */
#include "ui/message_presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

using kova::DialogMessagePresenter;
using kova::MessagePresenter;

namespace {

// What a box's label puts in front of the user, however it was told to read its text.
struct Shown {
    QString text;
    bool bold = false;
    bool link = false;
    bool opens_links = false;
};

// Repeats the label's own choice between plain and rich text. Read as HTML, the hostile sample
// would come back as "clickx" with bold and link set; read as plain text it comes back whole with
// both flags false.
Shown shown(const QLabel* label) {
    Shown s;
    // Read before the early return, so that plain labels report it too.
    s.opens_links = label->openExternalLinks();
    if (label->textFormat() == Qt::PlainText) {
        s.text = label->text();
        return s;
    }
    QTextDocument doc;
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        doc.setHtml(label->text());
    else
        doc.setPlainText(label->text());
    s.text = doc.toPlainText();
    // One bold or linked fragment is enough to set the flag for the whole label.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            s.bold = s.bold || f.fontWeight() >= QFont::Bold;
            s.link = s.link || f.isAnchor();
        }
    return s;
}

// A missing label gives an empty text and false flags, so it is the text comparison that proves
// the label was there.
Shown label_of(const QMessageBox* box, const char* name) {
    const auto* label = box->findChild<QLabel*>(QLatin1String(name));
    return label ? shown(label) : Shown{};
}

// Runs `look` on the modal box once it is up, then presses `button` on it.
void when_box_opens(const std::function<void(QMessageBox*)>& look,
                    QMessageBox::StandardButton button = QMessageBox::Ok) {
    // The box does not exist yet and the caller is about to block, so a timer has to look for it.
    // The lambda copies `look`, but what `look` captures by reference must live until the box
    // closes.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, look, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before anything else runs, so that no later tick handles the same box twice. The
        // timer is deleted later because this code is running inside its own signal.
        poll->stop();
        poll->deleteLater();
        look(box);
        // Escape is a flag value and not a button on the box, so the key itself is sent.
        if (button == QMessageBox::Escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(button)->click();
    });
    poll->start(5);
}

// Holds both a link and bold text, so that reading it as markup would show in either flag.
const QString hostile = QStringLiteral("<a href=\"https://evil.test/\">click</a><b>x</b>");

} // namespace

class TestMessagePresenter : public QObject {
    Q_OBJECT
private slots:
    void outside_text_stays_text_data() {
        QTest::addColumn<QString>("call"); // show, ask, notify
        QTest::newRow("box") << "show";
        QTest::newRow("question") << "ask";
        QTest::newRow("notice") << "notify";
    }
    void outside_text_stays_text() {
        QFETCH(QString, call);
        QWidget parent;
        DialogMessagePresenter presenter;
        Shown main;
        Shown info;
        const auto look = [&](QMessageBox* box) {
            main = label_of(box, "qt_msgbox_label");
            info = label_of(box, "qt_msgbox_informativelabel");
        };
        if (call == "show") {
            // Has to come before show(), which returns only after the box is closed.
            when_box_opens(look);
            presenter.show(&parent, MessagePresenter::Kind::Warning, "Download Failed", hostile,
                           "Reason: " + hostile);
            QCOMPARE(info.text, "Reason: " + hostile);
            QVERIFY(!info.bold && !info.link && !info.opens_links);
        } else if (call == "ask") {
            when_box_opens(look, QMessageBox::No);
            QVERIFY(!presenter.ask_yes_no(&parent, "Confirm Order", hostile));
        } else {
            // Returns with the box still open, so it is inspected and closed here.
            presenter.notify(&parent, "Order Not Placed", hostile);
            auto* box = parent.findChild<QMessageBox*>();
            QVERIFY(box);
            look(box);
            box->close();
        }
        // Only the end is compared, which leaves room for words the presenter puts in front.
        QVERIFY2(main.text.endsWith(hostile), qPrintable(main.text));
        QVERIFY(!main.bold && !main.link && !main.opens_links);
    }

    void own_bold_with_escaped_outside_text() {
        QWidget parent;
        DialogMessagePresenter presenter;
        Shown main;
        Shown info;
        when_box_opens([&](QMessageBox* box) {
            main = label_of(box, "qt_msgbox_label");
            info = label_of(box, "qt_msgbox_informativelabel");
        });
        // With Format::Rich the caller escapes the outside part itself and keeps its own tags.
        presenter.show(&parent, MessagePresenter::Kind::Critical, "Login Restricted",
                       "<b>Access Denied</b>",
                       "Message: " + hostile.toHtmlEscaped() + "\n\n<b>Admin Support:</b> 1",
                       MessagePresenter::Format::Rich);
        QCOMPARE(main.text, QString("Access Denied"));
        QVERIFY(main.bold);
        // Line breaks kept, the server's markup shown as the characters it sent, no link.
        QCOMPARE(info.text, "Message: " + hostile + "\n\nAdmin Support: 1");
        QVERIFY(info.bold);
        QVERIFY(!info.link && !info.opens_links);
    }

    void question_answers_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
        QTest::newRow("escape") << int(QMessageBox::Escape) << false;
    }
    void question_answers() {
        QFETCH(int, button);
        QWidget parent;
        DialogMessagePresenter presenter;
        // Starts false, so the test fails if the box was never looked at.
        bool no_is_default = false;
        when_box_opens(
            [&](QMessageBox* box) {
                // Noted while the box is open, since it can't be asked once ask_yes_no has
                // returned.
                no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            },
            QMessageBox::StandardButton(button));
        QTEST(presenter.ask_yes_no(&parent, "Confirm Cancel", "Cancel?"), "answer");
        QVERIFY(no_is_default);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestMessagePresenter)
#include "tst_message_presenter.moc"
