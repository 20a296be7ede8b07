// Time in the window: the speed box driven by keys (and held at 1x with an outside
// program on a port), the clock strip, the console's prompt with its keys, and the real
// simulation thread running faster and taking console commands.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <utility>

#include "console_widget.h"
#include "gui_bridge.h"
#include "my_form.h"
#include "runner.h"
#include "script.h"
#include "screenshot.h"
#include "sim_clock.h"
#include "sim_thread.h"
#include "speed_control.h"
#include "window_support.h"

namespace {

// A link that keeps what the window asks of the clock and the console.
struct TimeLink : wt::DirectLink {
    using wt::DirectLink::DirectLink;
    void set_speed(unsigned s) override { speeds.push_back(s); }
    panel::SimTimeInfo time_info() const override { return info; }
    void console_submit(const std::string& line) override { submitted.push_back(line); }
    std::string console_output() override { return std::exchange(output, {}); }
    bool console_busy() const override { return busy; }
    void console_interrupt() override { ++interrupts; }
    bool console_quit() override { return std::exchange(quit_typed, false); }

    panel::SimTimeInfo info;
    std::vector<unsigned> speeds;
    std::vector<std::string> submitted;
    std::string output;
    bool busy = false;
    int interrupts = 0;
    bool quit_typed = false;
};

}  // namespace

class WindowTimeTests : public QObject {
    Q_OBJECT

    std::unique_ptr<wt::FakeHardware> hw;
    std::unique_ptr<panel::PanelModel> model;
    std::unique_ptr<TimeLink> link;
    std::unique_ptr<host::SimThread> sim;  // goes after the window that talks to it
    std::unique_ptr<panel::MyForm> form;

    template <class T>
    T* child(const char* name) {
        return wt::child<T>(form.get(), name);
    }
    void open_form() {
        form = std::make_unique<panel::MyForm>(*link);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

private slots:
    void init() {
        hw = std::make_unique<wt::FakeHardware>();
        model = std::make_unique<panel::PanelModel>(*hw);
        link = std::make_unique<TimeLink>(*model);
    }
    void cleanup() {
        form.reset();
        sim.reset();
        link.reset();
        model.reset();
        hw.reset();
    }

    // While it has the focus the box takes the arrow keys (they are not the panel's UP);
    // Escape gives the keyboard back to the panel.
    void speedBoxTakesItsKeysThenGivesThemBack() {
        open_form();
        auto* box = child<QComboBox>("speedBox");
        QStringList items;
        for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
        QCOMPARE(items, QStringList({"1x", "2x", "10x", "max"}));
        QCOMPARE(box->currentText(), QString("1x"));

        box->setFocus();
        for (int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}) QTest::keyClick(box, Qt::Key(k));
        QCOMPARE(link->speeds, (std::vector<unsigned>{2, 10, 0, 10}));
        QCOMPARE(model->mailbox().clicks.load(), 0u);

        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(form->hasFocus());
        QTest::keyClick(form.get(), Qt::Key_Up);
        QCOMPARE(model->mailbox().clicks.load(), 1u << static_cast<int>(panel::Key::Up));
        QCOMPARE(link->speeds.size(), std::size_t{4});
    }

    void speedIsHeldAtOneWithAnOutsideProgramOnAPort() {
        link->info.held_because = "COM1 is attached to /dev/pts/7: an outside program there talks in real time";
        open_form();
        auto* box = child<QComboBox>("speedBox");
        auto* items = qobject_cast<QStandardItemModel*>(box->model());
        for (int i = 0; i < box->count(); ++i) QCOMPARE(items->item(i)->isEnabled(), i == 0);
        QVERIFY(box->toolTip().contains("Held at 1x: COM1 is attached to /dev/pts/7"));
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->currentText(), QString("1x"));
        QVERIFY(link->speeds.empty());
    }

    void clockShowsTheInstrumentsTimeAndTheRun() {
        QCOMPARE(panel::TimeStrip::clock_text(host::civil_to_seconds(2026, 12, 18, 12, 14, 3), 843'200'000'000),
                 QString("12:14:03  +0:14:03"));
        QCOMPARE(panel::TimeStrip::clock_text(host::civil_to_seconds(2026, 12, 19, 0, 0, 9), 36'609'000'000'000),
                 QString("00:00:09  +10:10:09"));
        link->info.clock_seconds = host::civil_to_seconds(2026, 12, 18, 9, 5, 0);
        link->info.elapsed_ns = 65 * 1'000'000'000ull;
        open_form();
        form->refresh();
        QCOMPARE(child<QLabel>("simClockLabel")->text(), QString("09:05:00  +0:01:05"));
    }

    // Letters typed at the prompt are text, not panel keys (C is CAL, R is RESET); Return
    // submits, Up and Down walk the history, Escape stops a running command or, when none
    // runs, gives the keyboard back to the panel.
    void consolePromptTypesSubmitsAndRecalls() {
        open_form();
        const QSize small = form->size();
        QTest::mouseClick(child<QPushButton>("consoleButton"), Qt::LeftButton);
        QCOMPARE(form->height(), small.height() + panel::ConsoleWidget::kHeight);
        auto* input = child<QLineEdit>("consoleInput");
        QVERIFY(input->isVisible());
        QVERIFY(input->hasFocus());

        QTest::keyClicks(input, "screen");
        QTest::keyClick(input, Qt::Key_Return);
        QTest::keyClicks(input, "param com1_ack");
        QTest::keyClick(input, Qt::Key_Enter);
        QCOMPARE(link->submitted, (std::vector<std::string>{"screen", "param com1_ack"}));
        QCOMPARE(model->mailbox().clicks.load(), 0u);
        QVERIFY(input->text().isEmpty());

        QTest::keyClick(input, Qt::Key_Up);
        QTest::keyClick(input, Qt::Key_Up);
        QCOMPARE(input->text(), QString("screen"));
        QTest::keyClick(input, Qt::Key_Down);
        QCOMPARE(input->text(), QString("param com1_ack"));
        QTest::keyClick(input, Qt::Key_Down);
        QVERIFY(input->text().isEmpty());

        link->output = "> screen\n1|00000000000000|\n";
        link->busy = true;
        form->refresh();
        QVERIFY(child<QPlainTextEdit>("consoleOutput")->toPlainText().contains("1|00000000000000|"));
        QTest::keyClick(input, Qt::Key_Escape);
        QCOMPARE(link->interrupts, 1);
        QVERIFY(input->hasFocus());
        link->busy = false;
        QTest::keyClick(input, Qt::Key_Escape);
        QCOMPARE(link->interrupts, 1);
        QVERIFY(form->hasFocus());

        QTest::mouseClick(child<QPushButton>("consoleButton"), Qt::LeftButton);
        QCOMPARE(form->size(), small);
    }

    void quitAtTheConsoleClosesTheWindow() {
        open_form();
        link->quit_typed = true;
        form->refresh();
        QVERIFY(QTest::qWaitFor([&] { return form->closed(); }, 2000));
        QCOMPARE(link->quits, 1);
    }

    // A pseudo-terminal on COM1: whatever the window asks, the simulation keeps to the
    // wall clock, and says why.
    void realPeerHoldsTheSimulationAtOne() {
        host::Options o;
        o.state_file = QTemporaryDir().filePath("unit.bin").toStdString();
        o.serial.com[0].kind = host::serial::PeerKind::Pty;
        sim = std::make_unique<host::SimThread>(o);
        QVERIFY2(sim->time_info().held_because.find("COM1 is attached to /dev/pts/") == 0,
                 sim->time_info().held_because.c_str());
        form = std::make_unique<panel::MyForm>(*sim);
        form->set_close_prompt([] { return QMessageBox::Discard; });
        form->show();
        QVERIFY(QTest::qWaitFor([&] { return sim->time_info().elapsed_ns > 0; }, 5000));
        sim->set_speed(0);
        QCOMPARE(sim->time_info().speed, 1u);
        QElapsedTimer wall;
        wall.start();
        const std::uint64_t e0 = sim->time_info().elapsed_ns;
        QTest::qWait(1000);
        const double rate = static_cast<double>(sim->time_info().elapsed_ns - e0) / 1e6 / static_cast<double>(wall.elapsed());
        QVERIFY2(rate < 2.0, qPrintable(QString::number(rate)));
    }

    // A script run against the window has the runner: typed lines are answered, not run.
    void consoleRefusesLinesWhileAScriptRuns() {
        std::optional<host::ParseError> error;
        host::Options o;
        o.state_file = QTemporaryDir().filePath("unit.bin").toStdString();
        sim = std::make_unique<host::SimThread>(o, host::parse_script("wait 1m\n", error));
        form = std::make_unique<panel::MyForm>(*sim);
        form->set_close_prompt([] { return QMessageBox::Discard; });
        form->show();
        sim->console_submit("level 1 3000");
        std::string out;
        QVERIFY(QTest::qWaitFor([&] { return (out += sim->console_output()).find("script") != std::string::npos; }, 5000));
        QCOMPARE(out, std::string("> level 1 3000\nthe console takes commands once the script has ended\n"));
        QVERIFY(!sim->console_busy());
        QCOMPARE(sim->model().state().level[0], panel::kTankInitial);
    }

    // The real simulation thread: 10x runs ten times the simulated time per wall second
    // (more only while it makes up a lag, less only on a starved machine: the band is wide;
    // the mapping itself is the pacing unit test's), max boots in moments, and the
    // console's commands run on the simulation thread while the window stays live.
    void simulationRunsFasterAndTakesConsoleCommands() {
        QTemporaryDir dir;
        const QString unit = dir.filePath("unit.bin");
        QVERIFY(QFile::copy(ZRK_FIXTURES_DIR "/aust.bin", unit));
        host::Options o;
        o.state_file = unit.toStdString();
        o.clock_start = host::parse_clock("2026-12-18T12:00:00");
        panel::AssertRelay relay;
        relay.install();
        host::set_panel_renderer(panel::render_panel_png);
        sim = std::make_unique<host::SimThread>(o);
        form = std::make_unique<panel::MyForm>(*sim);
        form->set_close_prompt([] { return QMessageBox::Discard; });
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTimer pictures;  // run_window's watch takes the console's screenshots
        connect(&pictures, &QTimer::timeout, [] { panel::serve_picture_requests(); });
        pictures.start(50);
        QVERIFY(QTest::qWaitFor([&] { return sim->time_info().elapsed_ns > 0; }, 5000));

        auto* box = child<QComboBox>("speedBox");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Down);
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(sim->time_info().speed, 10u);
        QTest::qWait(300);  // the engine has taken the new speed
        const std::uint64_t e0 = sim->time_info().elapsed_ns;
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(1500);
        const double rate = static_cast<double>(sim->time_info().elapsed_ns - e0) / 1e6 / static_cast<double>(wall.elapsed());
        qInfo("10x ran at %.2fx", rate);
        QVERIFY2(rate > 3.0 && rate < 12.0, qPrintable(QString::number(rate)));
        QVERIFY(child<QLabel>("speedLabel")->text().endsWith("x"));

        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(sim->time_info().speed, 0u);
        auto line = [&](int n) { return form->findChild<QLineEdit*>(QString("textBoxLine%1").arg(n))->text(); };
        QVERIFY2(QTest::qWaitFor([&] { return line(5).contains("LPM"); }, 15000), qPrintable(line(5)));

        QTest::mouseClick(child<QPushButton>("consoleButton"), Qt::LeftButton);
        auto* input = child<QLineEdit>("consoleInput");
        auto* output = child<QPlainTextEdit>("consoleOutput");
        auto type = [&](const QString& text) {
            QTest::keyClicks(input, text);
            QTest::keyClick(input, Qt::Key_Return);
        };
        auto shows = [&](const QString& text) {
            return QTest::qWaitFor([&] { return output->toPlainText().contains(text); }, 10000);
        };
        const QString shot = dir.filePath("console.png");
        type("level 1 5000");
        type("param com1_ack");
        type("screen");
        type("bogus 1");
        type("relays");
        type("screenshot \"" + shot + "\"");
        type("help");
        QVERIFY(QTest::qWaitFor([&] { return sim->model().state().level[0] == 5000; }, 10000));
        QVERIFY(shows("> level 1 5000"));
        QVERIFY(shows("com1_ack=\""));
        QVERIFY(shows("5|"));
        QVERIFY(shows("unknown command"));
        QVERIFY(shows("R1 "));  // the console went on after the error
        QVERIFY(shows("until N ~ \"TEXT\" within DURATION"));
        QVERIFY(shows("quit closes the window"));
        QVERIFY(QFile(shot).size() > 1000);

        // A long wait in real time runs on the simulation thread: the window stays live
        // and Escape stops it.
        box->setCurrentIndex(0);
        type("wait 10m");
        QVERIFY(QTest::qWaitFor([&] { return sim->console_busy(); }, 2000));
        QTest::qWait(300);
        QVERIFY(sim->console_busy());
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(shows("stopped"));
        QVERIFY(QTest::qWaitFor([&] { return !sim->console_busy(); }, 2000));

        type("quit");
        QVERIFY(QTest::qWaitFor([&] { return form->closed(); }, 5000));
        QVERIFY(sim->wait_finished(std::chrono::milliseconds(2000)));
        QVERIFY(sim->failure().empty());
        form.reset();
        sim.reset();
        relay.uninstall();
    }
};

int main(int argc, char** argv) {
    panel::Application app(argc, argv);
    app.setStyle("Fusion");
    WindowTimeTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "window_time_tests.moc"
