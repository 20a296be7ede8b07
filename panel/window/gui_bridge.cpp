// The kernel's assertion box on the window's thread, and the report of exceptions that
// escape event handlers.
#include "gui_bridge.h"

#include <QMessageBox>
#include <QTimer>

#include <exception>

#include "panel_link.h"

namespace panel {

const char* const kUnhandledCaption = "ZRK Global Exeception";

// ---- assertion box ----

AssertRelay::AssertRelay(QObject* parent) : QObject(parent), gui_thread_(std::this_thread::get_id()) {
    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start();
}

AssertRelay::~AssertRelay() { close(); }

void AssertRelay::install() {
    panel::set_assert_box([this](unsigned long line, const char* file) { raise(line, file); });
}

void AssertRelay::uninstall() { panel::set_assert_box(nullptr); }

void AssertRelay::raise(unsigned long line, const char* file) {
    std::string name = file ? file : "";
    if (std::this_thread::get_id() == gui_thread_) {
        // The instrument runs on the window's own thread (tests): show the box right here.
        show_box(line, name);
        return;
    }
    Pending p{line, std::move(name)};
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return;
    pending_.push_back(&p);
    cv_.wait(lock, [&] { return p.done || closed_; });
    // Closed while waiting: the entry must not outlive this frame.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (*it == &p) {
            pending_.erase(it);
            break;
        }
    }
}

void AssertRelay::poll() {
    if (showing_) return;  // a box is open; its own event loop runs this timer too
    for (;;) {
        unsigned long line;
        std::string file;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || pending_.empty()) return;
            line = pending_.front()->line;
            file = pending_.front()->file;
        }
        show_box(line, file);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending_.empty()) {
            pending_.front()->done = true;
            pending_.pop_front();
        }
        cv_.notify_all();
    }
}

void AssertRelay::show_box(unsigned long line, const std::string& file) {
    showing_ = true;
    QMessageBox box(QMessageBox::Warning, QString::fromLocal8Bit(file.c_str()), QString::number(line),
                    QMessageBox::Ok);
    box.setObjectName("assertBox");
    box.exec();
    showing_ = false;
}

void AssertRelay::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

// ---- unhandled exceptions ----

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        OnUnhandled(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        OnUnhandled("unknown exception");
    }
    return false;
}

void Application::OnUnhandled(const QString& message) {
    if (unhandled_seen_) return;  // one report; the loop is ending already
    unhandled_seen_ = true;
    QMessageBox box(QMessageBox::Critical, kUnhandledCaption, message, QMessageBox::Ok);
    box.setObjectName("unhandledBox");
    box.exec();
    if (on_unhandled_) on_unhandled_();  // myForm_IsQuitting: the host winds down
    exit(kUnhandledExitCode);
}

}  // namespace panel
