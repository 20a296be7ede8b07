// The window's command console: the runner's commands typed at a prompt, run where the
// instrument runs, their output in a pane above the prompt.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <QStringList>

#include "panel_link.h"

class QPlainTextEdit;

class QGroupBox;
class QResizeEvent;

namespace panel {

// The prompt: Return runs the line, Up and Down walk through the lines typed before,
// Escape stops a running wait (or, when nothing runs, gives the keyboard back to the panel).
class ConsoleInput : public QLineEdit {
public:
    ConsoleInput(PanelLink& link, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void run_line();
    PanelLink& link_;
    QStringList history_;
    int history_at_ = 0;
};

class ConsoleWidget : public QWidget {
public:
    ConsoleWidget(PanelLink& link, QWidget* parent);
    // Shows what the commands wrote; true when `quit` was typed (the window closes).
    bool refresh();
    void focus_input();

    static constexpr int kHeight = 176;
    // The lines the output pane keeps.
    static constexpr int kOutputLines = 5000;

protected:
    // The pane and the prompt span the width the window gives the console.
    void resizeEvent(QResizeEvent* e) override;

private:
    PanelLink& link_;
    QGroupBox* group_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    ConsoleInput* input_ = nullptr;
    bool busy_shown_ = false;
};

}  // namespace panel
