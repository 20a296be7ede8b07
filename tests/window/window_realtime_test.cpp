// The real window with its simulation thread, in real time under a display server: the
// firmware boots to its main loop, the keys take clicks (plain, held with SHIFT, from the
// PC keyboard), the File menu goes through the simulation thread, and closing winds the
// host down within a second.
#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "gui_bridge.h"
#include "my_form.h"
#include "sim_clock.h"
#include "sim_thread.h"
#include "window_support.h"

class RealtimeWindowTest : public QObject {
    Q_OBJECT

private slots:
    void bootsTakesClicksAndClosesQuickly() {
        QTemporaryDir dir;
        host::Options o;
        // A unit given its factory setup (a new one would stop on the corrupted-data alarm).
        o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        // Peers of every kind the window names: built-in printer and rig, the hose.
        o.serial.com[0].kind = host::serial::PeerKind::Printer;
        o.serial.com[1].kind = host::serial::PeerKind::Rig;
        o.hose.out_port = 47123;
        panel::AssertRelay relay;
        relay.install();
        auto sim = std::make_unique<host::SimThread>(o);
        panel::MyForm form(*sim);
        QElapsedTimer since_show;
        form.show();
        since_show.start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // Every peer on a line of its own, none cut off.
        auto* ports = form.findChild<QLabel*>("labelPorts");
        QCOMPARE(ports->text(), QString("COM1: printer (ready)\nCOM2: CAL rig into compartment 1\nhose to 127.0.0.1:47123"));
        QVERIFY(ports->heightForWidth(ports->width()) <= ports->height());
        QVERIFY(ports->toolTip().contains("CAL rig into compartment 1"));

        auto line = [&](int n) { return form.findChild<QLineEdit*>(QString("textBoxLine%1").arg(n))->text(); };
        // Identification screen about 1.6 s after the show, then "MTR", the display test,
        // and the main loop with the standby screen after about 7 s.
        QVERIFY2(QTest::qWaitFor([&] { return line(2).startsWith("FIRMWARE VER.:"); }, 10000), qPrintable(line(2)));
        const qint64 ident_ms = since_show.elapsed();
        QVERIFY(QTest::qWaitFor([&] { return line(1).startsWith("MTR"); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return line(1) == "00000000000000"; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return line(5).contains("F:00000 LPM"); }, 10000));
        const qint64 main_ms = since_show.elapsed();
        qInfo("identification screen after %lld ms, main loop after %lld ms", static_cast<long long>(ident_ms),
              static_cast<long long>(main_ms));
        // The instrument runs against the wall clock, not faster.
        QVERIFY(ident_ms >= 1500);
        QVERIFY(main_ms >= 5300);

        auto state = [&] { return sim->model().state(); };
        const auto ok = static_cast<std::size_t>(panel::Key::Ok);
        const auto up = static_cast<std::size_t>(panel::Key::Up);
        auto* button_ok = form.findChild<QPushButton*>("buttonOk");

        // A click: taken by the simulation, then released on the next panel tick.
        QTest::mouseClick(button_ok, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return state().clicks_taken[ok] == 1; }, 2000));
        QVERIFY(QTest::qWaitFor([&] { return !state().key_checked[ok] && state().key_low == 0; }, 2000));

        // Held with SHIFT: two keys clicked go down together and stay down for as long as
        // SHIFT is held, each until clicked again.
        auto* button_up = form.findChild<QPushButton*>("buttonUp");
        QTest::keyPress(&form, Qt::Key_Shift);
        QTest::mouseClick(button_ok, Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(button_up, Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(QTest::qWaitFor([&] { return state().key_low == 0x60 && button_ok->isChecked(); }, 2000));
        QTest::qWait(400);  // several ticks
        QCOMPARE(int(state().key_low), 0x60);
        QTest::mouseClick(button_ok, Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(QTest::qWaitFor([&] { return state().key_low == 0x40 && !button_ok->isChecked(); }, 2000));
        QTest::keyRelease(&form, Qt::Key_Shift, Qt::ShiftModifier);
        QVERIFY(QTest::qWaitFor([&] { return state().key_low == 0; }, 2000));

        // A pair from the combinations menu reaches the key port as one.
        form.findChild<QAction*>("actionComboResetOk")->trigger();
        QVERIFY(QTest::qWaitFor([&] { return state().key_low == 0x30; }, 2000));
        QVERIFY(QTest::qWaitFor([&] { return state().key_low == 0; }, 2000));

        // The PC keyboard.
        QTest::keyClick(&form, Qt::Key_Up);
        QVERIFY(QTest::qWaitFor([&] { return state().clicks_taken[up] == 2; }, 2000));

        // Save through the simulation thread; load refused away from the SETUP? menu.
        const QString saved = dir.filePath("saved.bin");
        wt::BoxWatcher boxes;
        form.save_to(saved);
        QVERIFY(QTest::qWaitFor([&] { return QFile(saved).size() > 60000; }, 2000));
        form.load_from(saved);
        QVERIFY(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 2000));
        QCOMPARE(boxes.boxes[0].caption, QString("Load Error"));
        QCOMPARE(boxes.boxes[0].text, QString("Loading is only available at the 'SETUP?' menu."));

        // Closing: the I/O thread ends the scheduler and the simulation thread ends (the
        // clicks may have changed the memory since the save: those changes are discarded).
        form.set_close_prompt([] { return QMessageBox::Discard; });
        QElapsedTimer closing;
        closing.start();
        form.close();
        QVERIFY(sim->wait_finished(std::chrono::milliseconds(1000)));
        const qint64 close_ms = closing.elapsed();
        qInfo("the simulation ended %lld ms after the window closed", static_cast<long long>(close_ms));
        QVERIFY(close_ms < 1000);
        QVERIFY(sim->failure().empty());
        sim.reset();
        relay.uninstall();
    }
};

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::puts("no display server: the real-time window test is skipped");
        return 77;
    }
    panel::Application app(argc, argv);
    app.setStyle("Fusion");
    RealtimeWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_realtime_test.moc"
