// The simulator with its window: the GUI thread runs the window, the simulation thread the
// instrument; closing the window winds the host down and ends the process.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "artwork.h"
#include "gui_bridge.h"
#include "my_form.h"
#include "run_window.h"
#include "screenshot.h"

namespace panel {

namespace {

// How long after the first show the screenshot is taken: the identification screen.
constexpr int kScreenshotDelayMs = 2500;
// The simulation has this long to wind down once the window is gone.
constexpr std::chrono::milliseconds kWindDownLimit{900};

}  // namespace

int run_window(int argc, char** argv, const WindowOptions& options, const LinkFactory& make_link) {
    int status = 0;
    const std::string& screenshot = options.screenshot;

    Application app(argc, argv);
    app.setStyle("Fusion");
    app.setWindowIcon(art::app_icon());

    AssertRelay relay;
    relay.install();
    std::unique_ptr<PanelLink> sim = make_link();
    if (sim->finished()) {  // the instrument could not be built
        std::fprintf(stderr, "zrksim: %s\n", sim->failure().c_str());
        relay.uninstall();
        return 2;
    }
    MyForm form(*sim);
    app.set_on_unhandled([&] {
        relay.close();
        sim->quit();
    });
    // No assertion box once the window is gone: the firmware must not wait on one.
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, [&] { relay.close(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { relay.close(); });

    // An exception inside the simulation ends the program as one in the window does.
    // A script run against the window closes it at its end, with the run's exit status.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        serve_picture_requests();
        if (form.closed()) return;
        if (sim->take_end_request()) {
            form.close();
            return;
        }
        if (int script = sim->script_status(); script >= 0) {
            watch.stop();
            status = script;
            form.set_prompt_on_close(false);
            form.close();
            app.exit(script);
            return;
        }
        std::string failure = sim->failure();
        if (failure.empty()) return;
        watch.stop();
        QMessageBox::critical(&form, kUnhandledCaption, QString::fromStdString(failure));
        relay.close();
        form.set_prompt_on_close(false);
        form.close();
        app.exit(Application::kUnhandledExitCode);
    });
    watch.start(100);

    if (!screenshot.empty()) {
        QTimer::singleShot(kScreenshotDelayMs, &form, [&] {
            form.draw_display();
            form.refresh();
            form.repaint();
            QPixmap shot;
            if (QScreen* screen = form.screen(); screen != nullptr && QGuiApplication::platformName() == "xcb") {
                shot = screen->grabWindow(form.winId());
            }
            if (shot.isNull()) shot = form.grab();
            if (!shot.save(QString::fromLocal8Bit(screenshot.c_str()), "PNG")) {
                std::fprintf(stderr, "zrksim: cannot write the screenshot %s\n", screenshot.c_str());
                status = 1;
            }
            form.set_prompt_on_close(false);
            form.close();
        });
    }

    form.show();
    int code = app.exec();
    if (status == 0) status = code;
    relay.close();
    form.set_prompt_on_close(false);
    if (!form.closed()) form.close();
    sim->quit();
    auto t0 = std::chrono::steady_clock::now();
    if (!sim->wait_finished(kWindDownLimit)) {
        // The instrument is stuck (a firmware loop that never gives the CPU back): the
        // process ends without it rather than hang.
        std::fputs("zrksim: the simulation did not stop in time; ending without it\n", stderr);
        std::fflush(stderr);
        std::_Exit(status != 0 ? status : 1);
    }
    if (std::getenv("ZRK_REPORT_CLOSE_TIME") != nullptr) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "zrksim: the simulation stopped %lld ms after the window closed\n", static_cast<long long>(ms));
    }
    std::string failure = sim->failure();
    if (!failure.empty()) {
        std::fprintf(stderr, "zrksim: %s\n", failure.c_str());
        if (status == 0) status = Application::kUnhandledExitCode;
    }
    sim.reset();
    relay.uninstall();
    return status;
}

}  // namespace panel
