// The front-panel window over a panel model that the test drives itself: keys and SHIFT,
// CAL while keys are disabled, the printer pane, pump rate and tank levels, the File menu
// and its refusals, the layout, the links, the assertion box, unhandled exceptions, and a
// picture of the booted instrument.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "combo_bar.h"
#include "dip_settings_dialog.h"
#include "gui_bridge.h"
#include "host_calls.h"
#include "communication.h"
#include "main.h"
#include "rtos.h"
#include "tankscope.h"
#include "sim_clock.h"
#include "my_form.h"
#include "simulator.h"
#include "state_file.h"
#include "serial_ports.h"
#include "window_support.h"

using panel::Key;

// Receives the URLs the window asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the method name given to setUrlHandler, so it has to stay a
    // slot named open that takes one QUrl. The URLs are kept in call order, and
    // linksOpenTheProjectsOwnDocuments relies on that order when it indexes the list.
    void open(const QUrl& url) { urls.push_back(url); }
};

// An object whose events throw, as a faulty handler would.
class Thrower : public QObject {
public:
    // Only QEvent::User throws. Other events go to the base class, so the object can be created
    // and destroyed as usual while the test waits for the one that fails.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("the handler failed");
        return QObject::event(e);
    }
};


// A PC key typed while SHIFT stays held (QTest's own modifier would let SHIFT go after it).
void send_shifted_key(QWidget* to, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::ShiftModifier);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::ShiftModifier);
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
}

// Options for a unit started from a copy of a fixture in dir (the fixture stays as it is).
host::Options unit_from(const QTemporaryDir& dir, const char* fixture) {
    const QString unit = dir.filePath("unit.bin");
    if (!QFile::copy(QString(ZRK_FIXTURES_DIR "/") + fixture, unit)) qFatal("cannot copy %s", fixture);
    host::Options o;
    o.state_file = unit.toStdString();
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    return o;
}

// The real instrument in virtual time behind the window, as a person uses it: the test
// clicks and types into the window, and time passes only in advance(). advance() is the
// one place that decides the pace (here as fast as the host allows; a window run paced at a
// multiple of real time would wait there instead).
struct LiveUnit {
    struct Link : wt::DirectLink {
        Link(host::Simulator& s) : wt::DirectLink(s.panel()), sim(s) {}
        void power_cycle(bool keep_held_keys, std::uint32_t also_held) override {
            sim.window_power_cycle(keep_held_keys, also_held);
        }
        host::Simulator& sim;
    };

    explicit LiveUnit(const host::Options& o) : sim(o), link(sim), window(link) {
        link.on_shown = [this] { sim.start(); };
        window.set_prompt_on_close(false);
        window.show();
        started = std::chrono::steady_clock::now();
    }
    ~LiveUnit() {
        myForm_IsQuitting = true;  // the host winds down before the engine goes
        sim.engine().run_until(sim.engine().now() + 100 * sim::kMillisecond);
        myForm_IsQuitting = false;
    }
    void advance(int ms) {
        for (int done = 0; done < ms; done += 100) {
            sim.engine().run_until(sim.engine().now() + 100 * sim::kMillisecond);
            window.refresh();
            window.draw_display();
        }
        QApplication::processEvents();
    }
    // Line n as the firmware wrote it (without the flashing cursor).
    QString line(int n) { return QString::fromLatin1(sim.panel().display().snapshot(n).c_str()); }
    QString printer() const { return window.findChild<QTextEdit*>("richTextBoxPrinter")->toPlainText(); }
    // Waits (in simulated time) until line n, or the printer pane (n 0), shows the text.
    bool until(int n, const QString& text, int seconds) {
        for (int t = 0; t < seconds * 10; ++t) {
            if ((n == 0 ? printer() : line(n)).contains(text)) return true;
            advance(100);
        }
        qWarning("line %d never showed \"%s\":\n%s\n%s\n%s\n%s\n%s", n, qPrintable(text), qPrintable(line(1)),
                 qPrintable(line(2)), qPrintable(line(3)), qPrintable(line(4)), qPrintable(line(5)));
        return false;
    }
    QWidget* widget(const char* name) const {
        auto* w = window.findChild<QWidget*>(name);
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    // A click as a person makes it, with the moments a person takes before and after.
    void click(const char* name, Qt::KeyboardModifiers mods = {}) {
        advance(300);
        QTest::mouseClick(widget(name), Qt::LeftButton, mods);
        advance(500);
    }
    void key(Qt::Key k) {
        advance(300);
        QTest::keyClick(&window, k);
        advance(500);
    }
    // Two keys by mouse with SHIFT held.
    void shift_click(const char* first, const char* second) {
        QTest::keyPress(&window, Qt::Key_Shift);
        QTest::mouseClick(widget(first), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(widget(second), Qt::LeftButton, Qt::ShiftModifier);
        advance(300);
        QTest::keyRelease(&window, Qt::Key_Shift, Qt::ShiftModifier);
        advance(500);
    }
    // A menu's question answered yes: UP, then OK.
    void answer_yes() {
        key(Qt::Key_Up);
        key(Qt::Key_Return);
    }
    // Presses a PC key until line n shows the text (a menu walked page by page).
    bool key_until(Qt::Key k, int n, const QString& text, int most) {
        for (int i = 0; i < most && !line(n).contains(text); ++i) key(k);
        return line(n).contains(text);
    }
    // Two PC keys with SHIFT held.
    void shift_keys(Qt::Key first, Qt::Key second) {
        QTest::keyPress(&window, Qt::Key_Shift);
        for (Qt::Key k : {first, second}) send_shifted_key(&window, k);
        advance(300);
        QTest::keyRelease(&window, Qt::Key_Shift, Qt::ShiftModifier);
        advance(500);
    }
    // The bar's button of a combination once the screen offers it (the meter's labels flash).
    bool bar(const char* name) {
        for (int t = 0; t < 40 && widget(name)->isHidden(); ++t) advance(100);
        if (widget(name)->isHidden()) return false;
        click(name);
        return true;
    }
    double real_seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    double simulated_seconds() { return static_cast<double>(sim.engine().now()) / sim::kSecond; }

    host::Simulator sim;
    Link link;
    panel::MyForm window;
    std::chrono::steady_clock::time_point started;
};

class WindowTests : public QObject {
    Q_OBJECT

    std::unique_ptr<wt::FakeHardware> hw;
    // Each object is built on the one declared before it: the model on the hardware, the link on
    // the model, the window on the link. Members are destroyed in reverse order, so keep this
    // order when adding one.
    std::unique_ptr<panel::PanelModel> model;
    std::unique_ptr<wt::DirectLink> link;
    std::unique_ptr<panel::MyForm> form;

    template <class T>
    T* child(const char* name) {
        T* w = form->findChild<T*>(name);
        if (w == nullptr) qFatal("no widget %s", name);
        return w;
    }
    QPushButton* key(const char* name) { return child<QPushButton>(name); }
    // The simulation's side of one I/O cycle and of one panel tick.
    void io_cycle() {
        model->drain_mailbox();
        model->keys_seen();
    }
    void panel_tick() {
        model->tick();
        form->refresh();
    }
    void shifted_key(Qt::Key k) { send_shifted_key(form.get(), k); }
    std::string printer_tail(std::size_t n) {
        QString all = child<QTextEdit>("richTextBoxPrinter")->toPlainText();
        return all.right(static_cast<qsizetype>(n)).toStdString();
    }

private slots:
    // Qt Test runs this before every test function and before every data row. Showing the window
    // also makes it call window_shown() on the link, which layoutMatchesThePanel counts.
    void init() {
        hw = std::make_unique<wt::FakeHardware>();
        model = std::make_unique<panel::PanelModel>(*hw);
        link = std::make_unique<wt::DirectLink>(*model);
        form = std::make_unique<panel::MyForm>(*link);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Takes the objects down from the window back to the hardware, so none outlives what it refers
    // to. bootedWindowRendersToPng calls this by hand as well; the second call by Qt Test then
    // finds empty pointers and does nothing.
    void cleanup() {
        form.reset();
        link.reset();
        model.reset();
        hw.reset();
    }

    // The test below runs once for each row. HOME and CAL are bits of the high key byte, 0x01 and
    // 0x02; the other four keys are the upper bits of the low byte, from RESET at 0x10 to RIGHT at
    // 0x80.
    void keyClickReachesTheKeyBytesUntilTheNextTick_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("pc_key");
        QTest::addColumn<int>("high");
        QTest::addColumn<int>("low");
        QTest::newRow("HOME") << "buttonHome" << int(Qt::Key_Home) << 0x01 << 0x00;
        QTest::newRow("RIGHT") << "buttonRight" << int(Qt::Key_Right) << 0x00 << 0x80;
        QTest::newRow("UP") << "buttonUp" << int(Qt::Key_Up) << 0x00 << 0x40;
        QTest::newRow("OK") << "buttonOk" << int(Qt::Key_Return) << 0x00 << 0x20;
        QTest::newRow("RESET") << "buttonReset" << int(Qt::Key_R) << 0x00 << 0x10;
        QTest::newRow("CAL") << "buttonCal" << int(Qt::Key_C) << 0x02 << 0x00;
    }
    void keyClickReachesTheKeyBytesUntilTheNextTick() {
        QFETCH(QString, button);
        QFETCH(int, pc_key);
        QFETCH(int, high);
        QFETCH(int, low);
        QPushButton* b = key(button.toUtf8().constData());

        QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY2(!b->isChecked(), "the look follows the model, not the click");
        // Draining the mailbox is enough to put the key into the bytes: no tick is needed for a
        // press. The refresh that follows only brings the button's look into line with the model.
        io_cycle();
        form->refresh();
        QVERIFY(b->isChecked());
        QCOMPARE(int(hw->high), high);
        QCOMPARE(int(hw->low), low);
        QCOMPARE(int(model->state().key_high), high);
        QCOMPARE(int(model->state().key_low), low);
        // A plain click is released by the tick, which clears both the model's state and the bytes
        // in the hardware. For OK the low byte goes 0x00, 0x20, 0x00 over click, drain and tick.
        panel_tick();
        QVERIFY(!b->isChecked());
        QCOMPARE(int(hw->high), 0);
        QCOMPARE(int(hw->low), 0);

        // The PC keyboard gives the same click.
        QTest::keyClick(form.get(), Qt::Key(pc_key));
        io_cycle();
        QCOMPARE(int(hw->high), high);
        QCOMPARE(int(hw->low), low);
        panel_tick();
        QCOMPARE(int(hw->high) | int(hw->low), 0);
    }

    void clickArrivingWithTheTickIsHeldUntilTheNextTick() {
        QTest::mouseClick(key("buttonOk"), Qt::LeftButton);
        panel_tick();  // the tick itself takes the click from the mailbox
        // The tick that takes a click from the mailbox must not release it as well, or the
        // firmware would never see the key down. The press lasts until the second tick, so a click
        // is held for at least one whole tick interval.
        QCOMPARE(int(hw->low), 0x20);
        QVERIFY(key("buttonOk")->isChecked());
        panel_tick();
        QCOMPARE(int(hw->low), 0);
    }

    void shiftHoldsKeysUntilClickedAgain() {
        auto* hint = child<QLabel>("labelShiftHint");
        QCOMPARE(hint->frameShape(), QFrame::NoFrame);
        QTest::keyPress(form.get(), Qt::Key_Shift);
        QVERIFY(form->shift_held());
        QTest::mouseClick(key("buttonOk"), Qt::LeftButton, Qt::ShiftModifier);
        io_cycle();
        panel_tick();
        QCOMPARE(int(hw->low), 0);  // armed: nothing reaches the key port alone
        QVERIFY(key("buttonOk")->property("armed").toBool());
        QTest::mouseClick(key("buttonCal"), Qt::LeftButton, Qt::ShiftModifier);
        io_cycle();
        for (int i = 0; i < 5; ++i) panel_tick();
        QVERIFY(!key("buttonOk")->property("armed").toBool());
        QCOMPARE(int(hw->low), 0x20);  // CAL+OK held
        QCOMPARE(int(hw->high), 0x02);
        QVERIFY(key("buttonOk")->isChecked());
        QCOMPARE(hint->frameShape(), QFrame::Box);

        QTest::mouseClick(key("buttonOk"), Qt::LeftButton, Qt::ShiftModifier);
        io_cycle();
        QCOMPARE(int(hw->low), 0);
        QCOMPARE(int(hw->high), 0x02);
        panel_tick();
        QVERIFY(!key("buttonOk")->isChecked());
        QVERIFY(key("buttonCal")->isChecked());

        // Letting SHIFT go releases what is still down at the next tick.
        QTest::keyRelease(form.get(), Qt::Key_Shift, Qt::ShiftModifier);
        QVERIFY(!form->shift_held());
        panel_tick();
        QCOMPARE(int(hw->high), 0);
        QVERIFY(!key("buttonCal")->isChecked());
        QCOMPARE(hint->frameShape(), QFrame::NoFrame);
    }

    // Every combination, by mouse and by PC keyboard with SHIFT held and from the bar's
    // menu: both keys reach the key port in one change, never the first alone, and stay
    // down while SHIFT is held.
    void combinationsReachTheKeyPortTogether() {
        auto bits = [](std::uint32_t keys) {
            static const int kPort[panel::kKeyCount] = {0x100, 0x80, 0x40, 0x20, 0x10, 0x200};
            int v = 0;
            for (int k = 0; k < panel::kKeyCount; ++k) v |= (keys & (1u << k)) ? kPort[k] : 0;
            return v;
        };
        auto first_and_second = [](std::uint32_t keys) {
            std::vector<Key> two;
            for (int k = 0; k < panel::kKeyCount; ++k) {
                if (keys & (1u << k)) two.push_back(Key(k));
            }
            return two;
        };
        static const char* const kButton[panel::kKeyCount] = {"buttonHome", "buttonRight", "buttonUp",
                                                              "buttonOk",   "buttonReset", "buttonCal"};
        static const Qt::Key kPc[panel::kKeyCount] = {Qt::Key_H, Qt::Key_Right, Qt::Key_Up,
                                                       Qt::Key_Return, Qt::Key_R, Qt::Key_C};
        for (const panel::Combination& c : panel::combinations()) {
            const std::vector<Key> two = first_and_second(c.keys);
            QCOMPARE(two.size(), std::size_t(2));
            for (const char* way : {"mouse", "keyboard", "menu"}) {
                const QString what = QString("%1 by %2").arg(c.text, way);
                hw->port_history.clear();
                if (QString(way) == "menu") {
                    child<QAction>(QString(c.object_name).replace("button", "action").toUtf8().constData())->trigger();
                    io_cycle();
                } else {
                    QTest::keyPress(form.get(), Qt::Key_Shift);
                    for (Key k : two) {
                        if (QString(way) == "mouse") {
                            QTest::mouseClick(key(kButton[int(k)]), Qt::LeftButton, Qt::ShiftModifier);
                        } else {
                            shifted_key(kPc[int(k)]);
                        }
                        io_cycle();
                        panel_tick();
                    }
                    panel_tick();
                    QVERIFY2((int(hw->high) << 8 | hw->low) == bits(c.keys), qPrintable(what));  // held with SHIFT
                    QTest::keyRelease(form.get(), Qt::Key_Shift, Qt::ShiftModifier);
                }
                panel_tick();
                panel_tick();
                QVERIFY2(hw->high == 0 && hw->low == 0, qPrintable(what));
                QString seen;
                for (int v : hw->port_history) seen += QString(" %1").arg(v, 0, 16);
                QVERIFY2(hw->port_history == std::vector<int>({bits(c.keys), 0}), qPrintable(what + ":" + seen));
            }
        }
    }

    // An armed key alone goes down when SHIFT is let go; clicked again it is no longer armed.
    void armedKeyGoesDownWhenShiftIsLetGo() {
        QTest::keyPress(form.get(), Qt::Key_Shift);
        QTest::mouseClick(key("buttonRight"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(key("buttonRight"), Qt::LeftButton, Qt::ShiftModifier);  // taken back
        QCOMPARE(form->armed_keys(), 0u);
        QTest::mouseClick(key("buttonUp"), Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(form->armed_keys(), panel::key_bit(Key::Up));
        io_cycle();
        QVERIFY(hw->port_history.empty());
        QTest::keyRelease(form.get(), Qt::Key_Shift, Qt::ShiftModifier);
        io_cycle();
        QCOMPARE(hw->port_history, std::vector<int>({0x40}));
        panel_tick();
        QCOMPARE(int(hw->low), 0);
        QCOMPARE(form->armed_keys(), 0u);
    }

    // Line 5's "C+" labels (CAL with the key under the label), the standby screens' pairs
    // and the pages that tell theirs elsewhere.
    void screensOfferTheirCombinations_data() {
        QTest::addColumn<QString>("line4");
        QTest::addColumn<QByteArray>("line5");
        QTest::addColumn<QString>("offered");
        QTest::newRow("meter standby") << "" << QByteArray("DIP  BAT  TOT  STA  RES ") << "HOME+OK";
        QTest::newRow("meter, plain unit") << "" << QByteArray("     BAT  TOT  STA  RES ") << "";
        QTest::newRow("dip standby") << "" << QByteArray("MTR  CMP  INC   OK  PRNT")
                                     << "HOME+OK RESET+OK RESET+UP OK+UP RESET+RIGHT CAL+OK";
        QTest::newRow("dip delivery open") << "" << QByteArray("     CMP  INC   OK  PRNT")
                                           << "RESET+OK RESET+UP OK+UP RESET+RIGHT CAL+OK";
        QTest::newRow("table editor") << "" << QByteArray("C+EXIT C+\x03\x04 \x01\x02 OK C+\x03\x04\x03\x04")
                                      << "CAL+HOME CAL+RIGHT CAL+RESET";
        QTest::newRow("products") << "" << QByteArray("C+MENU C+\x03\x04 C+\x01\x02 OK  \x01\x02 ")
                                  << "CAL+HOME CAL+RIGHT CAL+UP";
        QTest::newRow("calibration held") << "" << QByteArray("                  C+CONT") << "CAL+RESET";
        QTest::newRow("automatic step") << "" << QByteArray("C+EXIT             C+INT") << "CAL+HOME CAL+RESET";
        QTest::newRow("automatic count") << "HOW MANY?:010  (010-020)" << QByteArray("MENU  \x03\x04  \x01\x02   OK      ")
                                         << "CAL+RIGHT";
        QTest::newRow("company name") << "" << QByteArray("MENU            OK  FAST") << "RESET+UP";
        QTest::newRow("corrupted tables") << "" << QByteArray("MTR           CAL+OK    ") << "CAL+OK";
    }
    void screensOfferTheirCombinations() {
        QFETCH(QString, line4);
        QFETCH(QByteArray, line5);
        QFETCH(QString, offered);
        std::array<std::string, 5> lines;
        lines[3] = line4.toStdString();
        lines[4] = line5.toStdString();
        QStringList got;
        for (const panel::Offer& o : panel::offered_combinations(lines)) got << QString::fromStdString(panel::keys_text(o.keys));
        QStringList want = offered.split(' ', Qt::SkipEmptyParts);
        for (QString& w : want) w = QString::fromStdString(panel::keys_text([&] {
            for (const panel::Combination& c : panel::combinations()) {
                if (w == c.text) return c.keys;
            }
            return 0u;
        }()));
        got.sort();
        want.sort();
        QCOMPARE(got, want);
    }

    // The bar shows what the screen offers; its button sends both keys down at once and
    // keeps them down while it is held.
    void comboBarFollowsTheScreenAndHoldsWhilePressed() {
        char l5[] = "MTR  CMP  INC   OK  PRNT";
        model->display().update_screen(5, l5);
        form->draw_display();
        QStringList names;
        for (QPushButton* b : form->combo_bar()->shown()) names << b->objectName();
        QCOMPARE(names, QStringList({"buttonComboHomeOk", "buttonComboResetOk", "buttonComboResetUp",
                                     "buttonComboResetRight", "buttonComboOkUp", "buttonComboCalOk"}));
        auto* log = child<QPushButton>("buttonComboResetOk");
        QVERIFY(log->text().contains("log delivery"));
        QVERIFY(log->isVisible());
        QTest::mousePress(log, Qt::LeftButton);
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(100);  // a panel tick
            io_cycle();
            panel_tick();
        }
        QCOMPARE(hw->port_history, std::vector<int>({0x30}));  // still down: RESET+OK
        QTest::mouseRelease(log, Qt::LeftButton);
        QTest::qWait(100);
        io_cycle();
        panel_tick();
        panel_tick();
        QCOMPARE(hw->port_history, std::vector<int>({0x30, 0}));
        // The screen moves on: the offers go after a while (the meter's labels flash).
        char other[] = "     BAT  TOT  STA  RES ";
        model->display().update_screen(5, other);
        for (int i = 0; i <= panel::ComboBar::kKeepDraws; ++i) form->draw_display();
        QVERIFY(form->combo_bar()->shown().empty());
    }

    // A focused text box takes Backspace, the arrows and Return for itself.
    void focusedTextBoxKeepsItsKeys() {
        auto* temperature = child<QDoubleSpinBox>("spinBoxTemperature");
        temperature->setFocus();
        QVERIFY(temperature->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(temperature->value(), 15.5);
        for (Qt::Key k : {Qt::Key_Backspace, Qt::Key_Return, Qt::Key_R, Qt::Key_C, Qt::Key_H}) {
            QTest::keyClick(QApplication::focusWidget(), k);
        }
        io_cycle();
        panel_tick();
        QVERIFY(hw->port_history.empty());
        QCOMPARE(model->mailbox().clicks.load(), 0u);
        // Away from it the keyboard is the keypad again.
        temperature->clearFocus();
        QTest::keyClick(form.get(), Qt::Key_Up);
        io_cycle();
        QCOMPARE(hw->port_history, std::vector<int>({0x40}));
    }

    // Keys armed for a power cycle reach the instrument only as held through the start.
    void powerCycleTakesTheArmedKeys() {
        QTest::keyPress(form.get(), Qt::Key_Shift);
        QTest::mouseClick(key("buttonReset"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(key("buttonPower"), Qt::LeftButton, Qt::ShiftModifier);
        io_cycle();
        panel_tick();
        QVERIFY(hw->port_history.empty());  // RESET never acted before the start
        QCOMPARE(link->power_cycles, std::vector<bool>({true}));
        QCOMPARE(link->power_cycle_keys, std::vector<std::uint32_t>({panel::key_bit(Key::Reset)}));
        QCOMPARE(form->armed_keys(), 0u);
        // The same from the PC keyboard: SHIFT, R, F5.
        QTest::keyPress(form.get(), Qt::Key_Shift);
        shifted_key(Qt::Key_R);
        shifted_key(Qt::Key_F5);
        QTest::keyRelease(form.get(), Qt::Key_Shift, Qt::ShiftModifier);
        io_cycle();
        QVERIFY(hw->port_history.empty());
        QCOMPARE(link->power_cycle_keys.back(), panel::key_bit(Key::Reset));
        // Without SHIFT nothing is held.
        QTest::mouseClick(key("buttonPower"), Qt::LeftButton);
        QCOMPARE(link->power_cycles.back(), false);
        QCOMPARE(link->power_cycle_keys.back(), 0u);
    }

    // At "SETUP?" a file that does not look like a state file is loaded only when the user
    // says so; a state file loads without a question.
    void loadAsksBeforeAFileThatIsNoStateFile() {
        QTemporaryDir dir;
        char l1[] = "SETUP?        ";
        model->display().update_screen(1, l1);
        std::vector<QString> asked;
        bool answer = false;
        form->set_load_prompt([&](const QString& doubt) {
            asked.push_back(doubt);
            return answer;
        });
        auto write = [&](const char* name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        const std::vector<unsigned char> image = panel::encode_state();
        const QByteArray state(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
        wt::BoxWatcher boxes;
        const QString readme = write("README.md", "# A project\n\nSome text.\n");
        const QString empty = write("empty.bin", "");
        const QString cut = write("cut.bin", state.left(state.size() / 2));
        for (const QString& path : {readme, empty, cut}) form->load_from(path);
        QCOMPARE(asked.size(), std::size_t(3));
        QVERIFY(asked[0].contains("does not begin with"));
        QVERIFY(asked[2].contains("cut short"));
        QCOMPARE(link->loads, 0);
        answer = true;
        form->load_from(cut);
        QCOMPARE(link->loads, 1);
        form->load_from(write("good.bin", state));
        QCOMPARE(asked.size(), std::size_t(4));
        QCOMPARE(link->loads, 2);
    }

    // Each compartment's sensors and the footvalves on the panel, shown and set.
    void sensorStripShowsAndSetsTheBus() {
        hw->compartments = 3;
        model->set_sensor_fault(1, panel::Sensor::Radar, panel::SensorFault::Silent);
        model->set_footvalves_open(false);
        panel_tick();
        QCOMPARE(child<QToolButton>("buttonSensor2Radar")->text(), QString("silent"));
        QCOMPARE(child<QToolButton>("buttonSensor1Radar")->text(), QString("ok"));
        QVERIFY(child<QToolButton>("buttonSensor3Wetleg")->isVisible());
        QVERIFY(!child<QToolButton>("buttonSensor4Wetleg")->isVisible());
        auto* footvalves = child<QCheckBox>("checkBoxFootvalves");
        QVERIFY(!footvalves->isChecked());

        child<QAction>("actionSensor1Wetleg_2")->trigger();  // compartment 1 wetleg: bad checksum
        footvalves->click();
        io_cycle();
        QCOMPARE(model->sensor_fault(0, panel::Sensor::Wetleg), panel::SensorFault::BadChecksum);
        QVERIFY(model->footvalves_open());
        panel_tick();
        QCOMPARE(child<QToolButton>("buttonSensor1Wetleg")->text(), QString("garbage"));
        QVERIFY(child<QToolButton>("buttonSensor1Wetleg")->toolTip().contains("bad checksum"));
    }

    // The dialog reads the settings by their state-file names and writes them as the data
    // link does (the restart request raised); an incomplete field writes nothing.
    void dipSettingsDialogWritesAsTheDataLink() {
        sealed_parcel_enbl = 'N';
        temp_conversion_enbl = 'N';
        volume_display_enbl = 'Y';
        wetlegs_read_enbl = 'N';
        footvalves_read_enbl = 'N';
        std::memcpy(flowrate_min, "1000", 4);
        R5_port = '0';
        restart_request = 0;
        panel::DipSettingsDialog dlg(*link, form.get());
        auto* sealed = dlg.findChild<QComboBox*>("comboBox_sealed_parcel_enbl");
        auto* flow = dlg.findChild<QLineEdit*>("lineEdit_flowrate_min");
        auto* r5 = dlg.findChild<QComboBox*>("comboBox_R5_port");
        QVERIFY(sealed && flow && r5);
        QCOMPARE(sealed->currentText(), QString("N"));
        QCOMPARE(flow->text(), QString("1000"));
        flow->setText("12");
        sealed->setCurrentText("Y");
        QVERIFY(!dlg.apply());
        QVERIFY(dlg.status().contains("4 digits"));
        QCOMPARE(sealed_parcel_enbl, std::uint8_t('N'));
        QCOMPARE(int(restart_request), 0);
        flow->setText("0250");
        r5->setCurrentText("1");
        QVERIFY(dlg.apply());
        QCOMPARE(sealed_parcel_enbl, std::uint8_t('Y'));
        QCOMPARE(R5_port, std::uint8_t('1'));
        QVERIFY(std::memcmp(flowrate_min, "0250", 4) == 0);
        QCOMPARE(int(restart_request), 1);
        QTest::qWait(10);
        QVERIFY(dlg.status().startsWith("Written"));
    }

    // A whole printed line fits beside the scroll bar; the text clears and saves.
    void printerPaneFitsALineClearsAndSaves() {
        auto* pane = child<QTextEdit>("richTextBoxPrinter");
        const QString line = QString("U A20 (2,N,0) 100 24 COMPANY NAME______VORLAN").leftJustified(48, '_');
        pane->append(line);
        QApplication::processEvents();
        QCOMPARE(pane->horizontalScrollBar()->maximum(), 0);
        QTemporaryDir dir;
        const QString path = dir.filePath("printer.txt");
        QVERIFY(form->save_printer_to(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains(line.toLatin1()));
        QVERIFY(!form->save_printer_to(dir.filePath("no/such/folder/p.txt")));
        QTest::mouseClick(child<QPushButton>("buttonPrinterClear"), Qt::LeftButton);
        QVERIFY(pane->toPlainText().isEmpty());
    }

    // Without a viewer on the desktop a link shows its document in a window of its own, at
    // its section.
    void linkWithoutAViewerShowsTheDocument() {
        panel::set_document_opener([](const QUrl&) { return false; });
        QTest::mouseClick(child<QWidget>("linkByHand"), Qt::LeftButton);
        panel::set_document_opener(nullptr);
        auto* doc = form->findChild<QDialog*>("dialogDocument");
        QVERIFY(doc != nullptr);
        auto* view = doc->findChild<QTextBrowser*>("textBrowserDocument");
        QVERIFY(view->toPlainText().contains("headless runner"));
        QVERIFY(view->textCursor().selectedText().compare("Doing it by hand", Qt::CaseInsensitive) == 0);
        doc->close();
    }

    void calWhileKeysAreDisabledChangesOnlyItsPicture() {
        auto* cal = child<panel::CalButton>("buttonCal");
        hw->keys = false;
        panel_tick();
        // Reads the background colour of display line n from its palette. The window shows the
        // backlight through this colour, so comparing two readings tells lit from unlit without
        // naming either colour.
        auto base = [&](int n) {
            return child<QLineEdit>(QString("textBoxLine%1").arg(n).toUtf8().constData())->palette().color(QPalette::Base);
        };
        const QColor dark = base(1);
        QVERIFY(!cal->image_pressed());
        QTest::mouseClick(cal, Qt::LeftButton);
        io_cycle();
        form->refresh();
        // With the keys disabled the click still changes the CAL button's picture, but neither the
        // model's key state nor the hardware's high byte takes it. The firmware therefore sees no
        // key.
        QVERIFY(cal->image_pressed());
        QCOMPARE(int(hw->high), 0);
        QCOMPARE(int(model->state().key_high), 0);

        hw->keys = true;
        panel_tick();  // released: the picture goes back; the backlight comes on
        QVERIFY(!cal->image_pressed());
        QVERIFY(base(1) != dark);
        QCOMPARE(base(5), base(1));
        QTest::mouseClick(cal, Qt::LeftButton);
        io_cycle();
        QCOMPARE(int(hw->high), 0x02);
    }

    void printerPaneShowsTheFilteredText() {
        auto* pane = child<QTextEdit>("richTextBoxPrinter");
        QCOMPARE(pane->toPlainText(), QString("PRINTER OUTPUT\n-------------------\n"));
        QCOMPARE(pane->font().pointSize(), 9);
        QCOMPARE(pane->palette().color(QPalette::Base), QColor(0xF0, 0xF8, 0xFF));
        // Sends the bytes one at a time, as a printer port would, so the filter has to remember
        // where it is inside an escape sequence from one call to the next.
        auto print = [&](std::initializer_list<int> bytes) {
            for (int b : bytes) model->printer().print_char(static_cast<signed char>(b));
        };
        // ESC '!' takes one more byte as its parameter and leaves nothing in the pane. The 8 and
        // the 0 are swallowed and only AB remains; the line break before it is the end of the
        // heading.
        print({27, '!', 8, 'A', 'B', 27, '!', 0});
        panel_tick();
        QCOMPARE(printer_tail(3), std::string("\nAB"));
        // ESC 'c' turns into three line breaks and takes the next two bytes as parameters. The x
        // and y do not show up later either: the next check finds TOTAL straight after the breaks.
        print({27, 'c', 'x', 'y'});
        panel_tick();
        QCOMPARE(printer_tail(6), std::string("\nAB\n\n\n"));
        // A ticket line ends with CR LF: one line break; the caret follows to the end.
        pane->moveCursor(QTextCursor::Start);
        print({'T', 'O', 'T', 'A', 'L', 13, 10});
        panel_tick();
        QCOMPARE(printer_tail(9), std::string("\n\n\nTOTAL\n"));
        QVERIFY(pane->textCursor().atEnd());
    }

    void pumpRateRunsDownAfterTheRelaysDropOut() {
        auto* bar = child<QProgressBar>("progressBarT1");
        auto* other = child<QProgressBar>("progressBarT2");
        hw->relays[0] = 0;  // relay 1 and relay 2 energised: full flow
        hw->relays[1] = 0;
        panel_tick();  // the pump follows relays energised for a whole tick
        QCOMPARE(bar->value(), 0);
        QCOMPARE(hw->pulses, 0u);
        // Now the relays have been energised for a whole tick, so the pump runs at full rate. The
        // bar shows that as 99, and one tick at this rate gives 18 pulses.
        panel_tick();
        QCOMPARE(bar->value(), 99);
        QCOMPARE(hw->pulses, 18u);
        QVERIFY(child<QProgressBar>("lampRelay1")->value() == 99);
        QVERIFY(child<QProgressBar>("lampRelay2")->value() == 99);
        QVERIFY(child<QProgressBar>("lampPulseOut")->value() == 0);
        hw->relays[1] = 1;  // relay 2 drops out
        hw->pulses = 0;
        panel_tick();
        QCOMPARE(bar->value(), 50);
        hw->relays[0] = 1;
        // With both relays off the rate halves on every tick and rounds down: 50 gives 25, then
        // 12, 6, 3, 1 and 0. Each tick with a rate above zero still gives 6 pulses. The count is
        // zeroed before each tick so that the check sees that tick's pulses alone.
        for (int expected : {25, 12, 6, 3, 1, 0}) {
            hw->pulses = 0;
            panel_tick();
            QCOMPARE(bar->value(), expected);
            QCOMPARE(other->value(), 0);
            QCOMPARE(hw->pulses, expected > 0 ? 6u : 0u);
        }
        QCOMPARE(child<QProgressBar>("lampRelay1")->value(), 0);
        // Timer 3 blinks the bars' colour.
        QVERIFY(bar->styleSheet().contains("#00BFFF"));
        // Blinking has its own call in the model, apart from tick(), and reaches the bars only at
        // the next refresh. Both bars change colour, also the one of the tank that is not pumping.
        model->blink_tick();
        form->refresh();
        QVERIFY(bar->styleSheet().contains("#00FFFF"));
        QVERIFY(other->styleSheet().contains("#00FFFF"));
    }

    void fullRateEmptiesATankAtTwo() {
        auto* tank1 = child<QSlider>("trackBar1");
        auto* start = child<QPushButton>("buttonManualStart");
        auto* stop = child<QPushButton>("buttonManualStop");
        QVERIFY(!stop->isEnabled());
        tank1->setValue(2);  // as the user moves it
        QTest::mouseClick(start, Qt::LeftButton);
        // One drain takes both the slider's new level and the start button. Until then the model
        // knows nothing of either.
        io_cycle();
        QVERIFY(model->pump_running());
        QCOMPARE(model->level(0), 2);
        // The tank holds less than a full-rate tick takes. Its level stops at 0 instead of going
        // negative, and that last tick still counts its full 18 pulses.
        panel_tick();
        QCOMPARE(model->level(0), 0);
        QCOMPARE(hw->pulses, 18u);
        // The user's hand was last on this slider, so the check does not expect it to follow the
        // model at once. It gets three refreshes, with no tick between them, to come down to the
        // level 0.
        for (int i = 0; i < 3; ++i) form->refresh();
        QCOMPARE(tank1->value(), 0);
        QVERIFY(stop->isEnabled());
        QVERIFY(!start->isEnabled());
        hw->pulses = 0;
        panel_tick();
        QCOMPARE(hw->pulses, 0u);  // an empty tank gives no pulses
        // The bar shows the pump's rate, not what comes out of the tank, so it stays at 99
        // although the empty tank gives no pulses.
        QCOMPARE(child<QProgressBar>("progressBarT1")->value(), 99);

        // The selector and the bars choose the tank; moving the selector stops the pump.
        child<QSlider>("trackBarPumpSelect")->setValue(1);
        io_cycle();
        // Tanks are numbered from 0 in the model and on the selector, but from 1 in the widget
        // names. Selector value 1 is the tank of trackBar2, and a click on progressBarT1 selects
        // tank 0.
        QCOMPARE(model->selected_tank(), 1);
        QVERIFY(!model->pump_running());
        QTest::mouseClick(child<QProgressBar>("progressBarT1"), Qt::LeftButton);
        io_cycle();
        QCOMPARE(model->selected_tank(), 0);
        for (int i = 0; i < 3; ++i) form->refresh();
        QCOMPARE(child<QSlider>("trackBarPumpSelect")->value(), 0);
        QVERIFY(start->isEnabled());
    }

    void aSliderAndARateBarPerCompartmentInUse() {
        // The counts go down and up again, so widgets hidden for one compartment must come back
        // for three. The selector's range follows as 0 to n - 1; with one compartment it shrinks
        // to the single value 0.
        for (int n : {6, 1, 3, 2}) {
            hw->compartments = n;
            panel_tick();
            for (int t = 1; t <= panel::kCompartmentMax; ++t) {
                QCOMPARE(child<QSlider>(QString("trackBar%1").arg(t).toLatin1())->isVisible(), t <= n);
                QCOMPARE(child<QProgressBar>(QString("progressBarT%1").arg(t).toLatin1())->isVisible(), t <= n);
            }
            QCOMPARE(child<QSlider>("trackBarPumpSelect")->maximum(), n - 1);
        }
        // The sixth tank's slider and bar work like the first two.
        hw->compartments = 6;
        panel_tick();
        child<QSlider>("trackBar6")->setValue(345);
        io_cycle();
        QCOMPARE(model->level(5), 345);
        QTest::mouseClick(child<QProgressBar>("progressBarT6"), Qt::LeftButton);
        io_cycle();
        QCOMPARE(model->selected_tank(), 5);
        // Fewer compartments: a pump on a tank no longer there goes back to the first.
        hw->compartments = 2;
        panel_tick();
        QCOMPARE(model->selected_tank(), 0);
    }

    void loadAndSaveFollowTheMenuRules() {
        QTemporaryDir dir;
        const QString saved = dir.filePath("saved.bin");
        wt::BoxWatcher boxes;
        // Before the host runs, neither acts.
        form->save_to(saved);
        // The link runs the menu rule inside save_to(), and the watcher's timer closes the box
        // while the call waits for it. The box is therefore already recorded when the call
        // returns, and the counts can be checked without waiting.
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].caption, QString("Save Error"));
        QVERIFY(!QFile::exists(saved));

        // The menu rules read these process-wide flags to tell whether the host runs. The test
        // sets them by hand, as no host threads exist here.
        myForm_IsRunning = true;
        Thread1Running = true;
        Thread2Running = true;
        // The text is 15 characters, so 16 bytes include the closing zero. The comparisons below
        // turn co_name into a string and need that zero to stop.
        std::memcpy(co_name, "FIRST COMPANY  ", 16);
        form->save_to(saved);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY(QFile::exists(saved));

        char line1[] = "MTR           ";
        model->display().update_screen(1, line1);
        // The name is changed after the save, so the content of co_name shows whether a load took
        // place: OTHER after the refused one, FIRST after the accepted one.
        std::memcpy(co_name, "OTHER COMPANY  ", 16);
        form->load_from(saved);
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(boxes.boxes[1].caption, QString("Load Error"));
        QCOMPARE(boxes.boxes[1].text, QString("Loading is only available at the 'SETUP?' menu."));
        QCOMPARE(std::string(co_name), std::string("OTHER COMPANY  "));

        char setup[] = "SETUP? NO     ";
        model->display().update_screen(1, setup);
        form->load_from(saved);
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(std::string(co_name), std::string("FIRST COMPANY  "));

        // A file that cannot be read or written is reported with its path.
        const QString missing = dir.filePath("missing.bin");
        form->load_from(missing);
        QCOMPARE(boxes.boxes.size(), std::size_t(3));
        QCOMPARE(boxes.boxes[2].caption, QString("Load Error"));
        QVERIFY(boxes.boxes[2].text.contains(missing));
        const QString nowhere = dir.filePath("no/such/folder/x.bin");
        form->save_to(nowhere);
        QCOMPARE(boxes.boxes.size(), std::size_t(4));
        QCOMPARE(boxes.boxes[3].caption, QString("Save Error"));
        QVERIFY(boxes.boxes[3].text.contains(nowhere));
        // init() does not touch these flags, so they are put back here for the tests that follow.
        myForm_IsRunning = Thread1Running = Thread2Running = false;
    }

    void stateDialogsOfferTheFileBesideTheProgram() {
        const QString folder = QFileInfo(QString::fromStdString(panel::DataFilename())).absolutePath();
        for (bool save : {true, false}) {
            auto dlg = form->make_state_dialog(save);
            QCOMPARE(dlg->nameFilters(), QStringList({"zrk files (*.bin)", "All files (*)"}));
            QCOMPARE(dlg->selectedNameFilter(), QString(save ? "All files (*)" : "zrk files (*.bin)"));
            QCOMPARE(QFileInfo(dlg->directory().absolutePath()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
            QCOMPARE(dlg->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            QVERIFY(!dlg->selectedFiles().isEmpty());
            QCOMPARE(QFileInfo(dlg->selectedFiles().constFirst()).fileName(), QString("ZRKSim1.bin"));
        }
        // The CAL button's context menu holds them.
        QMenu* menu = form->cal_menu();
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), QString("&File"));
        QMenu* file = menu->actions()[0]->menu();
        QVERIFY(file != nullptr);
        QCOMPARE(file->actions().size(), 3);
        QCOMPARE(file->actions()[0]->text(), QString("&Save"));
        QCOMPARE(file->actions()[1]->text(), QString("&Load"));
        QCOMPARE(file->actions()[2]->text(), QString("&Record..."));
        QCOMPARE(child<QPushButton>("buttonCal")->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    void dialogsStartAtTheRunsStateFile() {
        QTemporaryDir dir;
        // The link's state path replaces the default location for both dialogs: its folder becomes
        // the starting folder and its file name the proposed name.
        link->state = dir.filePath("unit.bin").toStdString();
        for (bool save : {true, false}) {
            auto dlg = form->make_state_dialog(save);
            QCOMPARE(QFileInfo(dlg->directory().absolutePath()).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
            QCOMPARE(QFileInfo(dlg->selectedFiles().constFirst()).fileName(), QString("unit.bin"));
        }
    }

    // Unsaved changes: Cancel keeps the window, a Save that fails keeps it too and says
    // why, a Save that works writes the run's state file and closes.
    void closingWithUnsavedChangesAsks() {
        QTemporaryDir dir;
        wt::BoxWatcher boxes;
        link->changed = true;
        myForm_IsRunning = Thread1Running = Thread2Running = true;
        // One answer is used up by each close(), in this order. The prompt indexes the list
        // without a check, so a further close() that asks needs a further answer here.
        std::vector<QMessageBox::StandardButton> answers = {QMessageBox::Cancel, QMessageBox::Save, QMessageBox::Save};
        int asked = 0;
        form->set_close_prompt([&] { return answers[static_cast<std::size_t>(asked++)]; });

        // close() returns false when the window refuses to go. The link must not be told to quit
        // in that case, or the simulation would end under a window that stays open.
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QCOMPARE(link->quits, 0);

        link->state = dir.filePath("no/such/folder/unit.bin").toStdString();
        QVERIFY(!form->close());
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].caption, QString("Save Error"));
        QVERIFY(boxes.boxes[0].text.contains("no/such/folder"));
        QCOMPARE(link->quits, 0);

        link->state = dir.filePath("unit.bin").toStdString();
        QVERIFY(form->close());
        QCOMPARE(asked, 3);
        // Save at closing writes to the link's state path without opening a file dialog.
        // QFile::size() on a file that is not open gives its size on disk, which shows that a
        // whole memory image was written and not an empty file.
        QVERIFY(QFile(dir.filePath("unit.bin")).size() > 60000);
        QCOMPARE(link->quits, 1);
        myForm_IsRunning = Thread1Running = Thread2Running = false;
    }

    void closingDiscardsOrDoesNotAskWithoutChanges() {
        int asked = 0;
        form->set_close_prompt([&] {
            ++asked;
            return QMessageBox::Discard;
        });
        link->changed = true;
        QVERIFY(form->close());
        QCOMPARE(asked, 1);
        QCOMPARE(link->quits, 1);
        // Unchanged memory: no question.
        panel::MyForm other(*link);
        // This prompt would answer Cancel and keep the window open. A close() that returns true,
        // with the counter still at 1, therefore shows that the question was not asked.
        other.set_close_prompt([&] {
            ++asked;
            return QMessageBox::Cancel;
        });
        other.show();
        link->changed = false;
        QVERIFY(other.close());
        QCOMPARE(asked, 1);
    }

    // The power switch, the probe's temperature, the beeper lamp and the tank values.
    void unitStripPostsToTheLinkAndTheMailbox() {
        auto* power = key("buttonPower");
        QTest::mouseClick(power, Qt::LeftButton);
        QTest::mouseClick(power, Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(link->power_cycles, std::vector<bool>({false, true}));

        auto* temperature = child<QDoubleSpinBox>("spinBoxTemperature");
        QCOMPARE(temperature->value(), 15.0);
        temperature->setValue(30.5);
        QCOMPARE(model->mailbox().temperature_request.load(), 305);
        io_cycle();
        QCOMPARE(model->product_temperature(), 305);
        child<QCheckBox>("checkBoxProbeFailed")->setChecked(true);
        QVERIFY(!temperature->isEnabled());
        io_cycle();
        QCOMPARE(model->product_temperature(), panel::kProbeFailed);

        hw->beeper = true;
        panel_tick();
        QCOMPARE(child<QLabel>("labelBeeper")->property("sounding").toBool(), true);
        hw->beeper = false;
        panel_tick();
        QCOMPARE(child<QLabel>("labelBeeper")->property("sounding").toBool(), false);

        model->set_level(1, 4321);
        panel_tick();
        QCOMPARE(child<QLabel>("labelLevel2")->text(), QString("4321"));
        QCOMPARE(child<QLabel>("labelPorts")->text(), QString("nothing attached"));
    }

    // Every peer on a line of its own, all of them inside the box.
    void portsNameEveryPeerAndFit() {
        struct PortsLink : wt::DirectLink {
            using wt::DirectLink::DirectLink;
            std::string ports_text() const override {
                return "COM1: /dev/pts/3   COM2: 127.0.0.1:5000   CAL RIG   hose to 127.0.0.1:5001   "
                       "hose from 127.0.0.1:5002 into 2";
            }
        } wired(*model);
        panel::MyForm f(wired);
        auto* ports = f.findChild<QLabel*>("labelPorts");
        QCOMPARE(ports->text().split('\n').size(), 5);
        QVERIFY(ports->text().endsWith("hose from 127.0.0.1:5002 into 2"));
        QVERIFY(ports->heightForWidth(ports->width()) <= ports->height());
        QVERIFY(ports->toolTip().contains("CAL RIG"));
    }

    void loadAwayFromSetupSaysHowToGetThere() {
        wt::BoxWatcher boxes;
        // The refusal has to come before any file dialog opens. The watcher closes message boxes
        // only, so a file dialog would stay open and the test would hang here.
        child<QAction>("actionLoad")->trigger();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].caption, QString("Load Error"));
        QVERIFY(boxes.boxes[0].text.contains("power-cycle the unit with RESET held"));
    }

    void layoutMatchesThePanel() {
        // Wider than the original panel by the sensor column and a printer pane as wide as a
        // printed line; taller by the row of key combinations.
        QCOMPARE(form->height(), 572);
        QVERIFY(form->width() > 1000);
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        for (const char* word : {"VORLAN", "ZRK101", "Simulator", "0.6"}) QVERIFY(form->windowTitle().contains(word));
        struct Place {
            const char* name;
            QRect rect;
        };
        const Place places[] = {
            {"groupDisplay", {23, 73, 325, 340}},  {"groupLevel", {362, 15, 182, 314}},
            {"groupPump", {362, 344, 183, 141}},   {"groupRelays", {23, 418, 325, 67}},
            {"groupSensors", {558, 15, 150, 240}}, {"pictureLogo", {81, 7, 206, 61}},
            {"textBoxLine1", {14, 24, 300, 47}},   {"textBoxLine2", {14, 63, 300, 30}},
            {"textBoxLine5", {14, 141, 300, 30}},  {"pictureKeyLegend", {20, 174, 285, 46}},
            {"buttonHome", {14, 224, 56, 41}},     {"buttonRight", {74, 224, 56, 41}},
            {"buttonUp", {135, 224, 56, 41}},      {"buttonOk", {196, 224, 56, 41}},
            {"buttonReset", {256, 224, 56, 41}},
        };
        for (const Place& p : places) QCOMPARE(child<QWidget>(p.name)->geometry(), p.rect);
        QCOMPARE(child<QWidget>("buttonCal")->pos(), QPoint(14, 271));
        QCOMPARE(child<QWidget>("labelShiftHint")->pos(), QPoint(107, 296));
        QCOMPARE(child<QLineEdit>("textBoxLine1")->font().pointSize(), 26);
        QVERIFY(child<QLineEdit>("textBoxLine1")->font().bold());
        QCOMPARE(child<QLineEdit>("textBoxLine3")->font().pointSize(), 15);
        for (const char* name : {"trackBar1", "trackBar2"}) {
            auto* s = child<QSlider>(name);
            QCOMPARE(s->minimum(), 0);
            QCOMPARE(s->maximum(), 15000);
            QCOMPARE(s->value(), 12000);
            QCOMPARE(s->pageStep(), 1000);
            QCOMPARE(s->tickInterval(), 1000);
        }
        QCOMPARE(child<QSlider>("trackBarPumpSelect")->maximum(), 1);
        const char* lamps[] = {"lampRelay1", "lampRelay2", "lampPulseOut", "lampRemReset"};
        for (const char* name : lamps) QCOMPARE(child<QProgressBar>(name)->value(), 0);
        QStringList texts;
        for (QLabel* l : form->findChildren<QLabel*>()) texts << l->text();
        for (const char* t : {"Relay 1", "Relay 2", "Pulse Out", "Rem. Reset", "MAX+", " SFL", "MIN-", "Empty", "Select",
                              "Tank 1", "Tank 2", "Press [SHIFT] to hold buttons", "The front panel", "Doing it by hand"}) {
            QVERIFY2(texts.contains(t), t);
        }
        QCOMPARE(link->shown, 1);  // the first show starts the host, once
        form->hide();
        form->show();
        QCOMPARE(link->shown, 1);
        // Tooltips tell the keyboard mapping.
        QVERIFY(key("buttonOk")->toolTip().contains("Return"));
        QVERIFY(key("buttonCal")->toolTip().contains("C"));
    }

    void displayShowsGlyphsAndTheFlashingCursor() {
        char l1[] = "TEMP 15\xDF" "C     ";
        char l5[] = "\x01\x02 MENU";
        model->display().update_screen(1, l1);
        model->display().update_screen(5, l5);
        model->display().set_opermode('C');
        model->display().cursor_move(1, 0);
        model->display().cursor_on(true);
        auto* line1 = child<QLineEdit>("textBoxLine1");
        form->draw_display();  // flash phase 1: the block shows
        QCOMPARE(line1->text(), QString::fromUtf8("\u2588EMP 15\u00B0C     "));
        QCOMPARE(child<QLineEdit>("textBoxLine5")->text(), QString::fromUtf8("\u2191\u2191 MENU"));
        form->draw_display();
        QCOMPARE(line1->text().left(1), QString::fromUtf8("\u2588"));
        // The cursor block covers the character for two draws and uncovers it on the third. The T
        // under it comes back unchanged, so the block is only drawn over the text and not written
        // into the display.
        form->draw_display();  // phase 3: the character again
        QCOMPARE(line1->text(), QString::fromUtf8("TEMP 15\u00B0C     "));
    }

    void linksOpenTheProjectsOwnDocuments() {
        UrlSink sink;
        QDesktopServices::setUrlHandler("file", &sink, "open");
        for (const char* name : {"linkHome", "linkWindowGuide", "linkByHand", "pictureLogo"}) {
            QTest::mouseClick(child<QWidget>(name), Qt::LeftButton);
        }
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(sink.urls.size(), 4);
        for (const QUrl& u : sink.urls) {
            QVERIFY(u.isLocalFile());
            QVERIFY2(QFileInfo::exists(u.toLocalFile()), qPrintable(u.toString()));
        }
        QVERIFY(sink.urls[0].toLocalFile().endsWith("/README.md"));
        QVERIFY(sink.urls[1].toLocalFile().endsWith("/docs/window.md"));
        QVERIFY(sink.urls[2].toLocalFile().endsWith("/README.md"));
        QCOMPARE(sink.urls[2].fragment(), QString("doing-it-by-hand"));
        QVERIFY(sink.urls[3].toLocalFile().endsWith("/README.md"));
    }

    void assertBoxHoldsTheFirmwareThreadUntilDismissed() {
        panel::AssertRelay relay;
        relay.install();
        // Written by the firmware thread and read by the window's thread, so it has to be atomic.
        std::atomic<bool> returned{false};
        wt::BoxWatcher boxes;
        std::atomic<bool> still_waiting_at_close{false};
        boxes.before_close = [&] {
            QTest::qWait(150);  // the box stays open a while: the caller must still wait
            still_waiting_at_close = !returned.load();
        };
        std::thread fw([&] {
            vAssertCalled(1234, "tasks.c");
            returned = true;
        });
        // This thread must keep handling events while it waits, since the box is shown here and
        // the other thread stays inside vAssertCalled() until it is dismissed. Joining first would
        // leave both threads waiting for each other.
        QVERIFY(QTest::qWaitFor([&] { return returned.load(); }, 5000));
        fw.join();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].caption, QString("tasks.c"));
        QCOMPARE(boxes.boxes[0].text, QString("1234"));
        QVERIFY(still_waiting_at_close.load());

        // Once the window closes no box is waited for.
        relay.close();
        std::thread late([] { vAssertCalled(7, "queue.c"); });
        // A plain join is enough now. This thread handles no events during it, so the test would
        // hang if the call still waited for a box.
        late.join();
        relay.uninstall();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }

    void unhandledExceptionIsReportedAndEndsTheLoop() {
        auto* app = dynamic_cast<panel::Application*>(QCoreApplication::instance());
        QVERIFY(app != nullptr);
        bool wound_down = false;
        app->set_on_unhandled([&] { wound_down = true; });
        wt::BoxWatcher boxes;
        Thrower thrower;
        // The event is posted from a timer so that it arrives only once exec() is running. The
        // exception then leaves the handler inside the application's own event loop, which has to
        // catch it, show its text and end the loop with its exit code.
        QTimer::singleShot(0, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
        int code = app->exec();
        QCOMPARE(code, panel::Application::kUnhandledExitCode);
        QVERIFY(wound_down);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].caption, QString("ZRK Global Exeception"));
        QCOMPARE(boxes.boxes[0].text, QString("the handler failed"));
    }

    // A trainer, with the mouse alone: a preset delivery with its ticket, TANKSCOPE, sealed
    // parcels switched on and a compartment sealed, a dip delivery logged and its docket
    // printed, the history printed.
    void trainerByMouse() {
        cleanup();
        QTemporaryDir dir;
        LiveUnit u(unit_from(dir, "tankscope.bin"));
        QVERIFY(u.until(5, "DIP  BAT", 20));

        // A preset of 100.0 L on the setup menu's batch page, started with OK.
        for (const char* k : {"buttonCal", "buttonHome", "buttonHome", "buttonHome"}) u.click(k);
        QVERIFY(u.line(1).startsWith("BATCH?"));
        for (const char* k : {"buttonUp", "buttonOk", "buttonRight", "buttonRight", "buttonUp", "buttonOk"}) u.click(k);
        QVERIFY(u.until(1, "saved", 2));
        QVERIFY(u.until(1, "B00100.0", 3));
        u.advance(500);
        u.click("buttonCal");
        QVERIFY(u.until(5, "B   100.0 L", 5));
        u.advance(1000);
        u.click("buttonOk");
        u.advance(45000);
        QCOMPARE(u.line(1), QString("       102.0 L"));
        u.click("buttonReset");
        QVERIFY(u.until(0, "DELIVERY NUMBER         000001", 20));

        // Sealed parcels on, in the dipping settings dialog (answered once it is open).
        u.advance(500);
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dlg != nullptr && dlg->objectName() == "dialogDipSettings");
            dlg->findChild<QComboBox*>("comboBox_sealed_parcel_enbl")->setCurrentText("Y");
            QTest::mouseClick(dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply), Qt::LeftButton);
            dlg->reject();
        });
        QTest::mouseClick(u.widget("buttonDipSettings"), Qt::LeftButton);
        u.advance(500);
        QCOMPARE(sealed_parcel_enbl, std::uint8_t('Y'));

        // HOME+OK from the bar. In TANKSCOPE standby the new settings stop the unit at
        // "REBOOTING..." until it is power-cycled; it starts in the meter, and HOME+OK again.
        bool in_tankscope = false;
        int reboots = 0;
        for (int t = 0; t < 1200 && !in_tankscope; ++t) {
            if (u.line(5).startsWith("DIP  BAT")) QVERIFY(u.bar("buttonComboHomeOk"));
            if (u.line(1).startsWith("REBOOTING")) {
                ++reboots;
                u.click("buttonPower");
            }
            in_tankscope = u.line(5) == "MTR  CMP  INC   OK  PRNT" && u.line(2).startsWith("READY");
            u.advance(100);
        }
        QVERIFY2(in_tankscope, qPrintable(u.line(1) + "|" + u.line(2) + "|" + u.line(5)));
        QCOMPARE(reboots, 1);
        QCOMPARE(u.line(3), QString(".unseal.                "));

        // Product leaves compartment 1 and the level settles: the parcel is sealed.
        static_cast<QSlider*>(u.widget("trackBar1"))->setValue(10000);
        QVERIFY(u.until(3, "*SEALED*", 90));

        // A dip delivery: RESET+OK logs its start, product leaves, PRNT prints the docket.
        QVERIFY(u.bar("buttonComboResetOk"));
        QVERIFY(u.until(2, "start of delivery volume", 5));
        static_cast<QSlider*>(u.widget("trackBar1"))->setValue(7000);
        u.advance(5000);
        QVERIFY(u.until(2, "READY", 60));
        u.advance(1000);
        u.click("buttonReset");
        QVERIFY(u.until(0, "--------------- END -------------", 60));
        QVERIFY(u.printer().contains("-------- DELIVERY DOCKET --------"));

        // The history report: RESET+UP.
        QVERIFY(u.until(5, "MTR  CMP  INC   OK  PRNT", 30));
        QVERIFY(u.bar("buttonComboResetUp"));
        QVERIFY(u.until(0, "HISTORY  REPORT", 120));
        qInfo("trainer: %.0f s simulated in %.1f s", u.simulated_seconds(), u.real_seconds());
    }

    // The combinations with the real instrument, ten of ten in the states that use them, made
    // in turn from the bar, by mouse with SHIFT and by keyboard with SHIFT: HOME+OK both ways
    // between the meter and TANKSCOPE, RESET+OK logging a dip delivery, CAL+OK opening the
    // TANKSCOPE setup menu (and CAL+OK leaving it), CAL+RIGHT, CAL+RESET and CAL+HOME on the
    // calibration table's pages, CAL+UP on the product list, RESET+UP printing the history.
    void combinationsTenOfTenOnTheInstrument() {
        cleanup();
        QTemporaryDir dir;
        LiveUnit u(unit_from(dir, "tankscope.bin"));
        sealed_parcel_enbl = 'Y';    // for the history key
        temp_conversion_enbl = 'P';  // for the product list's pages
        struct Way {
            const char* bar;
            const char* first;
            const char* second;
            Qt::Key k1, k2;
        };
        auto press = [&](int attempt, const Way& w) {
            switch (attempt % 3) {
                case 0: return u.bar(w.bar);
                case 1: u.shift_click(w.first, w.second); return true;
                default: u.shift_keys(w.k1, w.k2); return true;
            }
        };
        const Way home_ok{"buttonComboHomeOk", "buttonHome", "buttonOk", Qt::Key_H, Qt::Key_Return};
        const Way reset_ok{"buttonComboResetOk", "buttonReset", "buttonOk", Qt::Key_R, Qt::Key_Return};
        const Way cal_ok{"buttonComboCalOk", "buttonCal", "buttonOk", Qt::Key_C, Qt::Key_Return};
        const Way reset_up{"buttonComboResetUp", "buttonReset", "buttonUp", Qt::Key_R, Qt::Key_Up};
        auto dip_standby = [&] { return u.until(5, "MTR  CMP  INC   OK  PRNT", 60) && u.until(2, "READY", 60); };
        QVERIFY(u.until(5, "DIP  BAT", 20));
        for (int i = 0; i < 10; ++i) {
            QVERIFY2(press(i, home_ok), "HOME+OK in meter standby");
            QVERIFY2(dip_standby(), qPrintable(QString("HOME+OK to TANKSCOPE, try %1").arg(i + 1)));
            u.advance(1000);
            QVERIFY(press(i, home_ok));
            QVERIFY2(u.until(5, "DIP  BAT", 60), qPrintable(QString("HOME+OK to the meter, try %1").arg(i + 1)));
        }
        QVERIFY(press(0, home_ok));
        QVERIFY(dip_standby());
        for (int i = 0; i < 10; ++i) {
            u.advance(1000);
            QVERIFY(press(i, reset_ok));
            QVERIFY2(u.until(2, "start of delivery volume", 5), qPrintable(QString("RESET+OK, try %1").arg(i + 1)));
            QVERIFY(u.until(2, "READY", 60));
            u.advance(1000);
            u.click("buttonReset");  // PRNT: the docket ends it
            QVERIFY(u.until(0, QString("DELIVERY No:  %1").arg(i + 1, 6, 10, QChar('0')), 60));
            QVERIFY(dip_standby());
        }
        for (int i = 0; i < 10; ++i) {
            u.advance(1000);
            QVERIFY(press(i, cal_ok));
            QVERIFY2(u.until(1, "CALIBRATION? N", 10), qPrintable(QString("CAL+OK, try %1").arg(i + 1)));
            u.answer_yes();  // past the gate, where CAL+OK leaves the menu
            QVERIFY(u.until(1, "SENSOR SETUP?N", 5));
            u.advance(1000);
            // The menu's line 5 offers no pair: by mouse or keyboard with SHIFT.
            QVERIFY(press(1 + i % 2, cal_ok));
            QVERIFY2(u.until(1, "EXIT CALIB.? Y", 10), qPrintable(u.line(1)));
            u.key(Qt::Key_Return);
            QVERIFY(dip_standby());
        }
        // The table pages of compartment 1's calibration: the viewer's CAL+RIGHT (next step) and
        // CAL+RESET (last step), the editor's CAL+HOME (leave it).
        const Way cal_right{"buttonComboCalRight", "buttonCal", "buttonRight", Qt::Key_C, Qt::Key_Right};
        const Way cal_reset{"buttonComboCalReset", "buttonCal", "buttonReset", Qt::Key_C, Qt::Key_R};
        const Way cal_home{"buttonComboCalHome", "buttonCal", "buttonHome", Qt::Key_C, Qt::Key_H};
        u.advance(1000);
        QVERIFY(press(1, cal_ok));
        QVERIFY(u.until(1, "CALIBRATION? N", 10));
        u.answer_yes();
        QVERIFY(u.key_until(Qt::Key_Home, 1, "COMPART.CAL? N", 3));
        u.answer_yes();
        QVERIFY(u.until(2, "SELECT COMP.NO.: 1", 5));
        u.key(Qt::Key_Return);
        QVERIFY(u.key_until(Qt::Key_Home, 2, "VIEW LEVEL/VOLUME? NO", 3));
        for (int i = 0; i < 10; ++i) {
            const QString what = QString(", try %1").arg(i + 1);
            u.answer_yes();
            QVERIFY(u.until(2, "COMP: 1   STEP: 001", 5));
            QVERIFY(press(i, cal_right));
            QVERIFY2(u.until(2, "COMP: 1   STEP: 002", 5), qPrintable("CAL+RIGHT" + what));
            QVERIFY(press(i, cal_reset));
            QVERIFY2(u.until(2, "COMP: 1   STEP: 003", 5), qPrintable("CAL+RESET" + what));
            u.key(Qt::Key_Home);
            QVERIFY(u.until(2, "EDIT LEVEL/VOLUME? NO", 5));
            u.answer_yes();
            QVERIFY(u.until(2, "COMP: 1   STEP: 001", 5));
            QVERIFY(press(i, cal_home));
            QVERIFY2(u.until(2, "VIEW LEVEL/VOLUME? NO", 10), qPrintable("CAL+HOME" + what));
        }
        // The product list (temperature conversion 'P'): CAL+UP steps to the next record.
        const Way cal_up{"buttonComboCalUp", "buttonCal", "buttonUp", Qt::Key_C, Qt::Key_Up};
        QVERIFY(u.key_until(Qt::Key_Home, 1, "TEMPER.CONV.?N", 40));
        u.answer_yes();
        QVERIFY(u.key_until(Qt::Key_Home, 2, "EDIT PRODUCT LIST? NO", 6));
        u.answer_yes();
        QVERIFY(u.until(2, "#01   product:", 5));
        for (int i = 0; i < 10; ++i) {
            QVERIFY(press(i, cal_up));
            QVERIFY2(u.until(2, QString("#%1   product:").arg(i + 2, 2, 10, QChar('0')), 5),
                     qPrintable(QString("CAL+UP, try %1: %2").arg(i + 1).arg(u.line(2))));
        }
        QVERIFY(press(1, cal_home));
        QVERIFY(u.key_until(Qt::Key_Home, 1, "EXIT CALIB.? Y", 60));
        u.key(Qt::Key_Return);
        QVERIFY(dip_standby());

        for (int i = 0; i < 10; ++i) {
            const int before = u.printer().count("HISTORY  REPORT");
            u.advance(1000);
            QVERIFY(press(i, reset_up));
            for (int t = 0; t < 100 && u.printer().count("HISTORY  REPORT") == before; ++t) u.advance(100);
            QVERIFY2(u.printer().count("HISTORY  REPORT") == before + 1, qPrintable(QString("RESET+UP, try %1").arg(i + 1)));
            // The report runs to its end before the next.
            for (int quiet = 0, t = 0; quiet < 30 && t < 6000; ++t) {
                const qsizetype was = u.printer().size();
                u.advance(100);
                quiet = u.printer().size() == was ? quiet + 1 : 0;
            }
            QVERIFY(dip_standby());
        }
        qInfo("combinations: %.0f s simulated in %.1f s", u.simulated_seconds(), u.real_seconds());
    }

    // The start-up SETUP menu by hand: RESET armed with SHIFT never acts in meter standby (no
    // 0.0 L ticket, no new delivery number) before the power switch takes it through the start.
    void setupRecipeLeavesStandbyAlone() {
        cleanup();
        QTemporaryDir dir;
        LiveUnit u(unit_from(dir, "aust.bin"));
        QVERIFY(u.until(5, "F:00000 LPM", 20));
        u.advance(1000);
        const QString paper = u.printer();
        QTest::keyPress(&u.window, Qt::Key_Shift);
        QTest::mouseClick(u.widget("buttonReset"), Qt::LeftButton, Qt::ShiftModifier);
        u.advance(1500);  // a person's pause between the two clicks
        QTest::mouseClick(u.widget("buttonPower"), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(u.until(1, "SETUP?", 10));
        QTest::keyRelease(&u.window, Qt::Key_Shift, Qt::ShiftModifier);
        QCOMPARE(u.printer(), paper);
        u.advance(500);
        u.click("buttonCal");  // "SETUP? NO"
        QVERIFY(u.until(5, "F:00000 LPM", 30));
        QCOMPARE(u.printer(), paper);
    }

    // An installer, with the keyboard alone: a new unit given the UK setup from the start-up
    // SETUP menu (SHIFT, R, F5), COM2 set for the calibration rig, the setup report, TANKSCOPE,
    // an automatic calibration of compartment 1 with the rig, the calibration report. (The
    // company name's FAST on the way is the bar's, held with the mouse.)
    void installerByKeyboard() {
        cleanup();
        QTemporaryDir dir;
        host::Options o;
        o.state_file = dir.filePath("new.bin").toStdString();
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        o.serial.com[0].kind = host::serial::PeerKind::Printer;
        o.serial.com[1].kind = host::serial::PeerKind::Rig;
        LiveUnit u(o);
        static_cast<QSlider*>(u.widget("trackBar1"))->setValue(0);  // the rig's tank starts empty
        u.advance(3000);

        // The power switch with RESET armed: RESET reaches the unit only held through the start.
        QTest::keyPress(&u.window, Qt::Key_Shift);
        for (Qt::Key k : {Qt::Key_R, Qt::Key_F5}) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::ShiftModifier);
            QApplication::sendEvent(&u.window, &press);
        }
        QVERIFY(u.until(1, "SETUP?", 10));
        QTest::keyRelease(&u.window, Qt::Key_Shift, Qt::ShiftModifier);
        u.advance(500);
        QVERIFY(u.key_until(Qt::Key_Up, 1, "SETUP? UK", 6));
        u.key(Qt::Key_C);
        QVERIFY(u.until(2, "DONE", 5));
        QVERIFY(u.until(5, "DIP  BAT", 60));

        // COM2: the rig speaks the ZERAZ-ID link.
        u.key(Qt::Key_C);
        QVERIFY(u.key_until(Qt::Key_Home, 1, "COMM?", 10));
        u.answer_yes();
        QVERIFY(u.key_until(Qt::Key_Home, 1, "PORT2?", 3));
        u.answer_yes();
        QVERIFY(u.key_until(Qt::Key_Up, 1, "ZERAZ-ID", 10));
        u.key(Qt::Key_Return);
        u.advance(2000);
        QCOMPARE(printer2_type, std::uint8_t('6'));

        // The setup report from the management menu.
        u.key(Qt::Key_C);  // out of the menu
        QVERIFY(u.until(5, "DIP  BAT", 20));
        u.advance(1000);
        u.key(Qt::Key_C);
        QVERIFY(u.key_until(Qt::Key_Home, 1, "MANAG?", 10));
        u.answer_yes();
        // On the way, the company name's FAST: RESET+UP held on the bar steps the letter on
        // and on for as long as it is held.
        QVERIFY(u.key_until(Qt::Key_Home, 2, "COMPANY NAME", 30));
        const QString name = u.line(1);
        for (int t = 0; t < 40 && u.widget("buttonComboResetUp")->isHidden(); ++t) u.advance(100);
        QTest::mousePress(u.widget("buttonComboResetUp"), Qt::LeftButton);
        u.advance(300);
        const QString early = u.line(1);
        u.advance(1500);
        QTest::mouseRelease(u.widget("buttonComboResetUp"), Qt::LeftButton);
        u.advance(500);
        QVERIFY2(early != name && u.line(1) != early, qPrintable(name + "|" + early + "|" + u.line(1)));
        QVERIFY(u.key_until(Qt::Key_Home, 1, "Report?", 40));
        u.answer_yes();
        QVERIFY(u.until(0, "------- SETUP ver.", 60));
        QVERIFY(u.until(0, "COMPANY NAME", 60));
        for (int t = 0; t < 3000 && u.line(1).startsWith("print report"); ++t) u.advance(100);
        QVERIFY(u.printer().contains("PULSER TYPE_______TRIPLE"));

        // TANKSCOPE: SHIFT, H, Return.
        u.key(Qt::Key_C);
        QVERIFY(u.until(5, "DIP  BAT", 20));
        u.advance(1000);
        u.shift_keys(Qt::Key_H, Qt::Key_Return);
        // Standby, or the notice of tables not yet calibrated ("MTR           CAL+OK").
        QVERIFY(u.until(5, "OK", 60));
        u.advance(2000);
        u.shift_keys(Qt::Key_C, Qt::Key_Return);
        QVERIFY(u.until(1, "CALIBRATION? N", 10));

        // The automatic calibration: 2000 L in eleven points.
        const double started = u.simulated_seconds();
        u.answer_yes();
        QVERIFY(u.until(1, "SENSOR SETUP?N", 5));
        QVERIFY(u.key_until(Qt::Key_Home, 1, "COMPART.CAL? N", 3));
        u.answer_yes();
        QVERIFY(u.until(2, "SELECT COMP.NO.: 1", 5));
        u.key(Qt::Key_Return);
        QVERIFY(u.until(2, "MANUAL CALIBRATION? NO", 5));
        QVERIFY(u.key_until(Qt::Key_Home, 2, "AUTOMATIC CALIB.? NO", 6));
        u.answer_yes();
        QVERIFY(u.until(3, "MAX.CAPACITY: 00500L", 5));
        for (Qt::Key k : {Qt::Key_Right, Qt::Key_Up, Qt::Key_Up, Qt::Key_Right, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up,
                          Qt::Key_Up, Qt::Key_Up}) {
            u.key(k);
        }
        QVERIFY(u.until(3, "MAX.CAPACITY: 02000L", 2));
        u.key(Qt::Key_Return);
        QVERIFY(u.until(4, "HOW MANY?:041", 5));
        u.key(Qt::Key_Right);
        for (int i = 0; i < 6; ++i) u.key(Qt::Key_Up);
        QCOMPARE(u.line(4), QString("HOW MANY?:011  (010-041)"));
        u.key(Qt::Key_Return);
        QVERIFY(u.until(2, "press CAL+", 5));
        u.advance(1000);
        u.shift_keys(Qt::Key_C, Qt::Key_Right);  // CAL+RIGHT starts
        QVERIFY(u.until(2, "COMP: 1   STEP: 002", 60));
        QVERIFY(u.until(2, "ADD ANOTHER STEP? NO", 900));
        const double calibration = u.simulated_seconds() - started;
        u.key(Qt::Key_Return);
        QVERIFY(u.until(2, "VIEW LEVEL/VOLUME? NO", 10));
        u.shift_keys(Qt::Key_C, Qt::Key_Return);
        QVERIFY(u.until(1, "EXIT CALIB.? Y", 5));
        u.key(Qt::Key_Return);
        QVERIFY(u.until(5, "MTR  CMP  INC   OK  PRNT", 60));

        // The calibration report: SHIFT, R, Right.
        u.advance(2000);
        u.shift_keys(Qt::Key_R, Qt::Key_Right);
        QVERIFY(u.until(0, "----- CALIBRATION REPORT -----", 120));
        // The new table, eleven points up to 2000 L, and the settings after it.
        QVERIFY(u.until(0, "+02000.0", 120));
        QVERIFY(u.until(0, "PRODUCT LIST", 600));
        qInfo("installer: %.0f s simulated (the calibration %.0f s) in %.1f s", u.simulated_seconds(), calibration,
              u.real_seconds());
    }

    // The instrument boots in virtual time to its identification screen; the whole window
    // is drawn offscreen into window.png (kept in the build tree).
    void bootedWindowRendersToPng() {
        cleanup();
        QTemporaryDir dir;
        host::Options o;
        o.state_file = dir.filePath("fresh.bin").toStdString();
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        host::Simulator sim(o);
        wt::DirectLink simlink(sim.panel());
        panel::MyForm window(simlink);
        simlink.on_shown = [&] { sim.start(); };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        sim.engine().run_until(sim.engine().now() + 2500 * sim::kMillisecond);
        window.draw_display();
        window.refresh();
        auto* line2 = window.findChild<QLineEdit*>("textBoxLine2");
        auto* line3 = window.findChild<QLineEdit*>("textBoxLine3");
        QVERIFY2(line2->text().startsWith("FIRMWARE VER.:"), qPrintable(line2->text()));
        QCOMPARE(line3->text(), QString("NVRAM BATTERY: OK       "));

        QImage shot = window.grab().toImage();
        QCOMPARE(shot.size(), window.size() * window.devicePixelRatio());
        QVERIFY(shot.save("window.png", "PNG"));
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
        }
        QVERIFY2(colours.size() > 64, qPrintable(QString::number(colours.size())));
        // The display line carries dark text on its lit or unlit background.
        QImage text = line2->grab().toImage();
        int dark = 0;
        for (int y = 0; y < text.height(); ++y) {
            for (int x = 0; x < text.width(); ++x) dark += qGray(text.pixel(x, y)) < 80;
        }
        QVERIFY2(dark > 200, qPrintable(QString::number(dark)));
        myForm_IsQuitting = true;  // the host winds down before the engine goes
        sim.engine().run_until(sim.engine().now() + 100 * sim::kMillisecond);
    }
};

// The application has to be a panel::Application, since unhandledExceptionIsReportedAndEndsTheLoop
// casts the running instance to it. The fixed Fusion style keeps the look and the measurements
// from depending on the desktop's own theme.
int main(int argc, char** argv) {
    panel::Application app(argc, argv);
    app.setStyle("Fusion");
    WindowTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "window_tests.moc"
