// Pictures of the front panel: the open window grabbed on its own thread, or a window
// built offscreen for the picture alone.
#include "screenshot.h"

#include <QApplication>
#include <QPixmap>
#include <QTextEdit>
#include <QThread>

#include <chrono>
#include <future>
#include <deque>
#include <memory>
#include <mutex>

#include "my_form.h"

namespace panel {

namespace {

// The offscreen window's link: the model only; nothing to start, save or load.
class PictureLink final : public PanelLink {
public:
    explicit PictureLink(PanelModel& m) : m_(m) {}
    PanelModel& model() override { return m_; }
    void window_shown() override {}
    void save(const std::string&, std::function<void(MenuFileResult)> done) override {
        done({MenuFileResult::Refused, kSaveRefusedText});
    }
    void load(const std::string&, std::function<void(MenuFileResult)> done) override {
        done({MenuFileResult::Refused, kLoadRefusedText});
    }
    void quit() override {}
    std::string ports_text() const override { return m_.attached(); }
    SimTimeInfo time_info() const override { return m_.picture_time(); }

private:
    PanelModel& m_;
};

std::string save(const QPixmap& shot, const std::string& path) {
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(path.c_str()), "PNG")) {
        return "cannot write the picture " + path;
    }
    return {};
}

MyForm* open_window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = dynamic_cast<MyForm*>(w); form != nullptr && form->isVisible() && !form->closed()) return form;
    }
    return nullptr;
}

struct PictureRequest {
    std::string path;
    std::shared_ptr<std::promise<std::string>> answer;
};
std::mutex g_requests_mutex;
std::deque<PictureRequest> g_requests;

}  // namespace

void serve_picture_requests() {
    for (;;) {
        PictureRequest r;
        {
            std::lock_guard<std::mutex> lock(g_requests_mutex);
            if (g_requests.empty()) return;
            r = std::move(g_requests.front());
            g_requests.pop_front();
        }
        MyForm* form = open_window();
        if (form == nullptr) {
            r.answer->set_value("the window is closed");
            continue;
        }
        form->draw_display();
        form->refresh();
        r.answer->set_value(save(form->grab(), r.path));
    }
}

namespace {

std::string offscreen_picture(PanelModel& model, const std::string& path) {
    PictureLink link(model);
    MyForm form(link);
    form.refresh();
    if (auto* pane = form.findChild<QTextEdit*>("richTextBoxPrinter")) {
        pane->setPlainText(QString::fromLatin1(model.printer().text().c_str()));
        pane->moveCursor(QTextCursor::End);
    }
    form.draw_display();
    return save(form.grab(), path);
}

}  // namespace

std::string render_panel_png(PanelModel& model, const std::string& path) {
    if (QCoreApplication::instance() == nullptr) {
        // No window in this process: a Qt of our own, offscreen, for pictures only.
        static int argc = 1;
        static char name[] = "zrksim";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static std::unique_ptr<QApplication> app = std::make_unique<QApplication>(argc, argv);
        app->setStyle("Fusion");
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) return "no widget application for the picture";
    if (QThread::currentThread() == app->thread()) {
        if (MyForm* form = open_window()) {
            form->draw_display();
            form->refresh();
            return save(form->grab(), path);
        }
        return offscreen_picture(model, path);
    }
    // The script runs beside an open window: its own thread takes the picture when it next
    // looks at the mailbox (run_window's watch, every 100 ms). Request and answer pass under
    // a mutex of our own, not through Qt's queue, whose locking the thread checker cannot see.
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = answer->get_future();
    {
        std::lock_guard<std::mutex> lock(g_requests_mutex);
        g_requests.push_back({path, answer});
    }
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "the window did not answer";
    return result.get();
}

}  // namespace panel
