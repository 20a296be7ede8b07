// A lesson given in the real window, recorded with File > Record... and replayed headless:
// the replay, a runner script with the state file saved beside it, checks the screen the
// window ended with. Real time, offscreen. (Where the window has a
// speed control, the same test can run the lesson at 10x: the recording is in simulated
// time either way.)
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

#include "gui_bridge.h"
#include "my_form.h"
#include "sim_clock.h"
#include "sim_thread.h"
#include "window_support.h"

class WindowRecordTest : public QObject {
    Q_OBJECT

private slots:
    void aLessonInTheWindowReplaysHeadless() {
        QTemporaryDir dir;
        host::Options o;
        o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        panel::AssertRelay relay;
        relay.install();
        auto sim = std::make_unique<host::SimThread>(o);
        panel::MyForm form(*sim);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto line = [&](int n) { return form.findChild<QLineEdit*>(QString("textBoxLine%1").arg(n))->text(); };
        auto standby = [&] { return QTest::qWaitFor([&] { return line(5).contains("F:00000 LPM"); }, 15000); };
        QVERIFY(standby());
        // Record: the unit starts again, and the lesson is recorded from its start.
        const QString script = dir.filePath("lesson.zrk");
        form.record_to(script);
        QVERIFY(QTest::qWaitFor([&] { return form.recording(); }, 3000));
        QVERIFY(QTest::qWaitFor([&] { return line(2).startsWith("FIRMWARE VER.:"); }, 5000));
        QVERIFY(standby());
        // A delivery by hand, then RESET; SHIFT holds UP and OK together.
        QTest::mouseClick(form.findChild<QPushButton*>("buttonManualStart"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !line(1).contains("  0.0 L"); }, 5000));
        QTest::qWait(2000);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonManualStop"), Qt::LeftButton);
        QTest::qWait(3000);
        QTest::keyPress(&form, Qt::Key_Shift);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonUp"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonOk"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::qWait(300);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonUp"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonOk"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::keyRelease(&form, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::qWait(1000);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonReset"), Qt::LeftButton);
        QTest::qWait(6000);
        form.stop_recording();
        QVERIFY(QTest::qWaitFor([&] { return !form.recording(); }, 3000));
        form.set_close_prompt([] { return QMessageBox::Discard; });
        form.close();
        QVERIFY(sim->wait_finished(std::chrono::milliseconds(2000)));
        sim.reset();
        relay.uninstall();

        QFile f(script);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The pump as the panel took it, and the two keys as they reached the key port: together.
        QVERIFY2(text.contains("\npump start\n") && text.contains("\npump stop\n"), text.constData());
        QVERIFY2(text.contains("\nhold UP+OK\n") && text.contains("\nrelease UP+OK\n"), text.constData());
        // The replay: headless, virtual time, from another folder.
        QTemporaryDir replay;
        QVERIFY(QFile::copy(script, replay.filePath("lesson.zrk")));
        QVERIFY(QFile::copy(dir.filePath("lesson.bin"), replay.filePath("lesson.bin")));
        QProcess run;
        run.setWorkingDirectory(replay.path());
        run.start(ZRKSIM_PROGRAM, {"--headless", "--script", "lesson.zrk"});
        QVERIFY(run.waitForFinished(60000));
        QVERIFY2(run.exitCode() == 0, (text + run.readAllStandardOutput()).constData());
    }
};

int main(int argc, char** argv) {
    panel::Application app(argc, argv);
    app.setStyle("Fusion");
    WindowRecordTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_record_test.moc"
