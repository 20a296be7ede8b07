// What the window's thread does for the rest of the process: the kernel's assertion box
// (the firmware's thread waits until it is dismissed) and the report of an exception that
// escapes an event handler ("ZRK Global Exeception").
#pragma once

#include <QApplication>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QTimer;

namespace panel {

// Hands vAssertCalled over to the window's thread: the caller blocks until the user has
// dismissed the box, or until the window closes (so that a shutdown never waits on a box
// that will not be shown).
class AssertRelay : public QObject {
public:
    explicit AssertRelay(QObject* parent = nullptr);
    ~AssertRelay() override;

    // Installs this relay as the kernel's assertion box / removes it.
    void install();
    void uninstall();

    // Any thread: shows the box (caption = file, text = line) and returns once dismissed.
    void raise(unsigned long line, const char* file);
    // Window's thread: shows the pending boxes (called by the relay's own timer).
    void poll();
    // No more boxes: releases every waiting caller.
    void close();

    static constexpr int kPollMs = 30;

private:
    struct Pending {
        unsigned long line;
        std::string file;
        bool done = false;
    };
    void show_box(unsigned long line, const std::string& file);

    std::thread::id gui_thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Pending*> pending_;
    bool closed_ = false;
    bool showing_ = false;
    QTimer* timer_ = nullptr;
};

// The application object: an exception that escapes an event handler is reported in a
// box and ends the event loop (OnUnhandled).
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // What else must happen when an exception ends the program (the host winds down).
    void set_on_unhandled(std::function<void()> fn) { on_unhandled_ = std::move(fn); }
    bool unhandled_seen() const { return unhandled_seen_; }

    static constexpr int kUnhandledExitCode = 1;

private:
    void OnUnhandled(const QString& message);
    std::function<void()> on_unhandled_;
    bool unhandled_seen_ = false;
};

extern const char* const kUnhandledCaption;  // "ZRK Global Exeception"

}  // namespace panel
