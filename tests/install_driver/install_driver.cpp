// Drives an installed client as a person would, by what its screens show. Qt loads it into the
// real program as a generic plugin (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS), so the package
// under test runs unchanged. The plan comes after the plugin's name:
//   kovainstalldriver:first ADDRESS MOBILE PASSWORD
//       connect, log in, accept the risk disclosure, log out, connect again (a connection
//       with a known user is what remembers the user), close the window
//   kovainstalldriver:second ADDRESS MOBILE
//       the last user and the address are back and the link is up; close the window
// Each step done prints "DRIVER: " and its name on standard error, the last one
// "DRIVER: done"; a step not done within 20 seconds, or a box nobody expects, ends the process
// with exit code 3.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Returns the first visible widget of type W that matches, or nullptr. Callers look widgets up
// anew at each try instead of keeping pointers, since screens come and go between ticks.
template <typename W> W* find_visible(const std::function<bool(W*)>& match) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QList<W*> all = top->findChildren<W*>();
        // findChildren() leaves out the widget it starts from, so a top-level window that is
        // itself a W, such as a message box, is added by hand.
        if (auto* self = qobject_cast<W*>(top))
            all.prepend(self);
        for (W* w : all)
            if (w->isVisible() && match(w))
                return w;
    }
    return nullptr;
}

QLineEdit* field(const QString& placeholder) {
    return find_visible<QLineEdit>(
        [&](QLineEdit* e) { return e->placeholderText() == placeholder; });
}

// A disabled button counts as not found, which makes a step wait until the button can be pressed.
// Check boxes are found too, as QCheckBox derives from QAbstractButton.
QAbstractButton* button(const QString& text) {
    return find_visible<QAbstractButton>(
        [&](QAbstractButton* b) { return b->text() == text && b->isEnabled(); });
}

// The whole text must be equal; a label that merely contains it does not count.
bool label_shows(const QString& text) {
    return find_visible<QLabel>([&](QLabel* l) { return l->text() == text; }) != nullptr;
}

void type_into(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Selects what the field holds, so that the typed text replaces it instead of being added to
    // it.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

void say(const QString& line) {
    std::fprintf(stderr, "DRIVER: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Ends the process at once, even from inside a nested event loop. _Exit runs no destructors or
// exit handlers and need not flush streams, so standard output is flushed here and standard error
// in say().
[[noreturn]] void fail(const QString& why) {
    say(QStringLiteral("FAILED: ") + why);
    std::fflush(stdout);
    std::_Exit(3);
}

// Works through a list of steps from a timer inside the program's own event loop. The constructor
// fills the list from the plan; after that tick() tries the current step every 50 ms and moves on
// when it reports success, so no step blocks while a screen is still to appear.
class Driver : public QObject {
public:
    explicit Driver(const QStringList& plan) {
        // value() gives an empty string for a missing word, so the words can be read before their
        // number is checked. The number must match exactly: four for "first", three for "second".
        const QString kind = plan.value(0);
        const QString address = plan.value(1);
        const QString mobile = plan.value(2);
        if (kind == QLatin1String("first") && plan.size() == 4)
            plan_first(address, mobile, plan.value(3));
        else if (kind == QLatin1String("second") && plan.size() == 3)
            plan_second(address, mobile);
        else
            fail(QStringLiteral("unknown plan: ") + plan.join(QLatin1Char(' ')));
        connect(&timer_, &QTimer::timeout, this, &Driver::tick);
        timer_.start(50);
        // Starts the 20 seconds of the first step.
        since_.start();
    }

private:
    // act is called again on every tick until it returns true, so it must change nothing before it
    // knows that it can finish.
    struct Step {
        QString name;
        std::function<bool()> act; // true once done
    };

    void plan_first(const QString& address, const QString& mobile, const QString& password) {
        // The lambdas capture copies, because they run from the timer long after the constructor's
        // arguments are gone.
        steps_.push_back({QStringLiteral("connect to ") + address, [address] {
                              QLineEdit* ip = field(QStringLiteral("Server IP"));
                              QAbstractButton* go = button(QStringLiteral("Connect"));
                              if (!ip || !go)
                                  return false;
                              type_into(ip, address);
                              QTest::mouseClick(go, Qt::LeftButton);
                              return true;
                          }});
        steps_.push_back(connected());
        steps_.push_back({QStringLiteral("log in as ") + mobile, [mobile, password] {
                              QLineEdit* m = field(QStringLiteral("Mobile"));
                              QLineEdit* p = field(QStringLiteral("Password"));
                              QAbstractButton* go = button(QStringLiteral("SECURE LOGIN"));
                              // All three widgets must be there before anything is typed;
                              // otherwise a retry would type into a half-filled form.
                              if (!m || !p || !go)
                                  return false;
                              type_into(m, mobile);
                              type_into(p, password);
                              QTest::mouseClick(go, Qt::LeftButton);
                              return true;
                          }});
        steps_.push_back({QStringLiteral("accept the risk disclosure"), [] {
                              auto* agree = qobject_cast<QCheckBox*>(button(
                                  QStringLiteral("I have read and agree to the Risk Disclosure")));
                              if (!agree)
                                  return false;
                              agree->setFocus();
                              // The space key toggles the box that has the focus, which is why the
                              // focus is set first.
                              QTest::keyClick(agree, Qt::Key_Space);
                              QAbstractButton* go = button(QStringLiteral("PROCEED TO LOGIN"));
                              // Waiting is no use here: returning false would repeat the step, and
                              // the second space would untick the box.
                              if (!go)
                                  fail(QStringLiteral("ticking the disclosure did not enable "
                                                      "PROCEED TO LOGIN"));
                              QTest::mouseClick(go, Qt::LeftButton);
                              return true;
                          }});
        steps_.push_back(click(QStringLiteral("Logout")));
        steps_.push_back(click(QStringLiteral("Connect")));
        steps_.push_back(connected());
        add_close();
    }

    // Types nothing: both fields must already hold the expected texts, and the link must come up
    // without a press of Connect.
    void plan_second(const QString& address, const QString& mobile) {
        steps_.push_back({QStringLiteral("see ") + mobile + QStringLiteral(" and ") + address +
                              QStringLiteral(" restored"),
                          [address, mobile] {
                              QLineEdit* ip = field(QStringLiteral("Server IP"));
                              QLineEdit* m = field(QStringLiteral("Mobile"));
                              return ip && m && ip->text() == address && m->text() == mobile;
                          }});
        steps_.push_back(connected());
        add_close();
    }

    static Step connected() {
        return {QStringLiteral("see the link connected"),
                [] { return label_shows(QStringLiteral("Connected")); }};
    }

    static Step click(const QString& text) {
        return {QStringLiteral("press ") + text, [text] {
                    QAbstractButton* b = button(text);
                    if (b)
                        QTest::mouseClick(b, Qt::LeftButton);
                    // Only compares the pointer, since handling the click may have changed the
                    // screen.
                    return b != nullptr;
                }};
    }

    // Closing takes two steps, because the box that asks for confirmation has to be answered while
    // the close is still under way.
    void add_close() {
        steps_.push_back({QStringLiteral("close the window"), [] {
                              auto* window =
                                  find_visible<QMainWindow>([](QMainWindow*) { return true; });
                              if (!window)
                                  return false;
                              // The close asks first, in a box of its own event loop.
                              QTimer::singleShot(0, window, &QWidget::close);
                              return true;
                          }});
        steps_.push_back({QStringLiteral("answer Yes to Confirm Exit"), [this] {
                              QMessageBox* box = confirm_exit_box();
                              if (!box)
                                  return false;
                              // Printed before the click, because the answer lets the program end.
                              say(QStringLiteral("done"));
                              QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                              return true;
                          }});
    }

    static QMessageBox* confirm_exit_box() {
        return find_visible<QMessageBox>(
            [](QMessageBox* b) { return b->windowTitle() == QLatin1String("Confirm Exit"); });
    }

    void tick() {
        // Looked for before every step, so an unexpected message box is reported with its text
        // instead of showing up as a timeout. The check goes on after the last step too.
        if (QMessageBox* box = find_visible<QMessageBox>(
                [](QMessageBox* b) { return b->windowTitle() != QLatin1String("Confirm Exit"); }))
            fail(QStringLiteral("a box nobody expected: ") + box->windowTitle() +
                 QStringLiteral(": ") + box->text() + QLatin1Char(' ') + box->informativeText());
        if (next_ == steps_.size())
            return;
        const Step& step = steps_[next_];
        // The step is tried before the clock is read, so one that succeeds late still passes. The
        // restart below gives each step its own 20 seconds.
        if (step.act()) {
            say(step.name);
            ++next_;
            since_.restart();
        } else if (since_.elapsed() > 20000) {
            fail(QStringLiteral("waited 20 s to ") + step.name);
        }
    }

    std::vector<Step> steps_;
    // Index of the step being tried; equal to the size of steps_ once all are done.
    size_t next_ = 0;
    QTimer timer_;
    QElapsedTimer since_;
};

} // namespace

// The entry point for Qt, which calls create() with the plugin's name and the text after the
// colon. For its own name, in any case of letters, it starts a Driver; for another it returns
// nullptr. The text is split at blanks, so no address, mobile or password in a plan can contain
// one.
class InstallDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "install_driver.json")
public:
    QObject* create(const QString& key, const QString& arguments) override {
        if (key.compare(QLatin1String("kovainstalldriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new Driver(arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
};

#include "install_driver.moc"
