// A lesson given in the real window, recorded with File > Record... and replayed headless:
// the replay, a runner script with the state file saved beside it, checks the screen the
// window ended with. A lesson recorded from the window's start (--record), at 1x and at
// 10x, replays byte for byte: the window's trace, display history and serial log are the
// replay's. Real time, offscreen.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include "gui_bridge.h"
#include "my_form.h"
#include "sim_clock.h"
#include "sim_thread.h"
#include "window_support.h"

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(cannot read " + path.toUtf8() + ")");
}

// What a run wrote before simulated time `end` (ns): a Value Change Dump up to its first
// time mark at or after it, a serial log's lines stamped before it.
QByteArray before(const QByteArray& text, std::uint64_t end, bool vcd) {
    QByteArray out;
    for (const QByteArray& line : text.split('\n')) {
        if (vcd && line.startsWith('#') && line.mid(1).toULongLong() >= end) break;
        if (!vcd && !line.startsWith('#') && !line.isEmpty() &&
            static_cast<std::uint64_t>(std::llround(line.split(' ').first().toDouble() * 1e6)) * 1000 >= end) {
            break;
        }
        out += line + '\n';
    }
    return out;
}

// Where two texts part, line by line.
QByteArray first_difference(const QByteArray& a, const QByteArray& b) {
    const QList<QByteArray> x = a.split('\n'), y = b.split('\n');
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (x[i] != y[i]) return ": line " + QByteArray::number(i + 1) + " is " + x[i] + " against " + y[i];
    }
    return ": one ends first";
}

}  // namespace

class WindowRecordTest : public QObject {
    Q_OBJECT

    // The lesson: a delivery by hand, UP and OK held together with SHIFT and let go again,
    // then RESET; `pauses` (ms of wall time) after the pump ran, after it stopped, after
    // the keys and after RESET.
    void give_lesson(panel::MyForm& form, std::array<int, 4> pauses) {
        auto line = [&](int n) { return form.findChild<QLineEdit*>(QString("textBoxLine%1").arg(n))->text(); };
        QTest::mouseClick(form.findChild<QPushButton*>("buttonManualStart"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !line(1).contains("  0.0 L"); }, 5000));
        QTest::qWait(pauses[0]);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonManualStop"), Qt::LeftButton);
        QTest::qWait(pauses[1]);
        QTest::keyPress(&form, Qt::Key_Shift);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonUp"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonOk"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::qWait(300);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonUp"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonOk"), Qt::LeftButton, Qt::ShiftModifier);
        QTest::keyRelease(&form, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::qWait(pauses[2]);
        QTest::mouseClick(form.findChild<QPushButton*>("buttonReset"), Qt::LeftButton);
        QTest::qWait(pauses[3]);
    }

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
        give_lesson(form, {2000, 3000, 1000, 6000});
        if (QTest::currentTestFailed()) return;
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

    void aLessonRecordedFromTheStartReplaysByteForByte_data() {
        QTest::addColumn<QString>("speed");
        QTest::newRow("1x") << QString("1x");
        QTest::newRow("10x") << QString("10x");
    }

    void aLessonRecordedFromTheStartReplaysByteForByte() {
        QFETCH(QString, speed);
        QTemporaryDir dir;
        host::Options o;
        o.state_file = ZRK_FIXTURES_DIR "/aust.bin";
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        o.record = dir.filePath("lesson.zrk").toStdString();
        o.trace = dir.filePath("w.vcd").toStdString();
        o.serial.log_path = dir.filePath("w.log").toStdString();
        // The built-in printer on COM1: the ticket and the printer's answers go on the log.
        o.serial.com[0].kind = host::serial::PeerKind::Printer;
        panel::AssertRelay relay;
        relay.install();
        auto sim = std::make_unique<host::SimThread>(o);
        panel::MyForm form(*sim);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The File menu knows the recording the run started with.
        QVERIFY(form.recording());
        QCOMPARE(form.findChild<QAction*>("actionRecord")->text(), QString("Stop &recording"));
        auto* box = form.findChild<QComboBox*>("speedBox");
        QVERIFY(box != nullptr);
        box->setCurrentIndex(box->findText(speed));
        QCOMPARE(box->currentText(), speed);
        auto line = [&](int n) { return form.findChild<QLineEdit*>(QString("textBoxLine%1").arg(n))->text(); };
        QVERIFY(QTest::qWaitFor([&] { return line(5).contains("F:00000 LPM"); }, 15000));
        // Clicks that reach the model in whatever I/O cycle runs when they come.
        give_lesson(form, {2000, 600, 400, 3000});
        if (QTest::currentTestFailed()) return;
        form.set_close_prompt([] { return QMessageBox::Discard; });
        form.close();  // the recording ends as the window closes
        QVERIFY(sim->wait_finished(std::chrono::milliseconds(5000)));
        sim.reset();
        relay.uninstall();

        const QByteArray text = read_all(dir.filePath("lesson.zrk"));
        QVERIFY2(text.count("\n# the end of the recording") == 1, text.constData());
        // (At 10x the two clicks may reach the key port a cycle apart: what counts is that
        // the replay sees them where the window did.)
        QVERIFY2(text.contains("\npump start\n") && text.contains("\nhold UP") && text.contains("\nhold RESET\n"),
                 text.constData());
        QTemporaryDir replay;
        QVERIFY(QFile::copy(dir.filePath("lesson.zrk"), replay.filePath("lesson.zrk")));
        QVERIFY(QFile::copy(dir.filePath("lesson.bin"), replay.filePath("lesson.bin")));
        QProcess run;
        run.setWorkingDirectory(replay.path());
        run.start(ZRKSIM_PROGRAM,
                  {"--headless", "--script", "lesson.zrk", "--trace", "r.vcd", "--serial-log", "r.log"});
        QVERIFY(run.waitForFinished(60000));
        QVERIFY2(run.exitCode() == 0, (text + run.readAllStandardOutput()).constData());
        // The replay ends where the recording did; the window ran on a little after it.
        const QByteArray display = read_all(replay.filePath("r.display.vcd"));
        const std::uint64_t end = display.trimmed().split('\n').last().mid(1).toULongLong();
        QVERIFY(end > 5'000'000'000ull);
        const struct {
            const char* window;
            const char* replay;
            bool vcd;
        } kFiles[] = {{"w.vcd", "r.vcd", true}, {"w.display.vcd", "r.display.vcd", true}, {"w.log", "r.log", false}};
        for (const auto& f : kFiles) {
            const QByteArray w = before(read_all(dir.filePath(f.window)), end, f.vcd);
            const QByteArray r = before(read_all(replay.filePath(f.replay)), end, f.vcd);
            QVERIFY2(!f.vcd || w.count('\n') > 40, f.window);  // (the log has the ticket's bytes when one printed)
            QVERIFY2(w == r, (QByteArray(f.window) + " differs from the replay's " + f.replay + first_difference(w, r))
                                 .constData());
        }
    }
};

int main(int argc, char** argv) {
    panel::Application app(argc, argv);
    app.setStyle("Fusion");
    WindowRecordTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_record_test.moc"
