// The command console pane: prompt with history, output pane, busy and stop.
#include "console_widget.h"

#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>

namespace panel {

namespace {

// Sends typed lines to the link and shows the text that comes back. The input handles Return,
// history and Escape itself, while refresh, called repeatedly by the owner, appends output,
// switches the prompt between idle and busy, and reports whether to quit. Both classes keep a
// reference to the same link, which must outlive them.
const char* const kPrompt = "Type a command and press Return (help lists them)";
const char* const kBusyPrompt = "A command runs: Escape stops it (lines typed now wait their turn)";

}  // namespace

ConsoleInput::ConsoleInput(PanelLink& link, QWidget* parent) : QLineEdit(parent), link_(link) {
    setObjectName("consoleInput");
    setPlaceholderText(kPrompt);
    setFocusPolicy(Qt::StrongFocus);
    // Letters typed here are text, not the panel's keyboard keys.
    setProperty("ownKeys", true);
}

void ConsoleInput::run_line() {
    QString line = text().trimmed();
    clear();
    if (line.isEmpty()) return;
    // A line equal to the one just before it is not stored again, so repeats take one step of Up.
    if (history_.isEmpty() || history_.back() != line) history_.push_back(line);
    // An index equal to the size stands for the blank line after the newest entry, so the next Up
    // recalls the line just run.
    history_at_ = static_cast<int>(history_.size());
    link_.console_submit(line.toStdString());
}

void ConsoleInput::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            run_line();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            const int n = static_cast<int>(history_.size());
            // With three entries the index starts at 3: Up gives 2, the newest, and Down returns
            // to 3, which blanks the field. Clamping holds it at the ends, also with no history.
            // Text typed but not run is replaced and not kept.
            history_at_ = std::clamp(history_at_ + (e->key() == Qt::Key_Up ? -1 : 1), 0, n);
            setText(history_at_ < n ? history_[history_at_] : QString());
            return;
        }
        case Qt::Key_Escape:
            // The link is asked at the moment of the key press, not the busy state last shown,
            // which may lag until the next refresh.
            if (link_.console_busy()) {
                link_.console_interrupt();
            } else if (window() != nullptr) {
                window()->setFocus();
            }
            return;
        default:
            QLineEdit::keyPressEvent(e);
    }
}

ConsoleWidget::ConsoleWidget(PanelLink& link, QWidget* parent) : QWidget(parent), link_(link) {
    setObjectName("consoleWidget");
    auto* g = new QGroupBox("Console", this);
    group_ = g;
    g->setObjectName("groupConsole");
    g->setGeometry(0, 0, 822, kHeight - 8);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(9);
    output_ = new QPlainTextEdit(g);
    output_->setObjectName("consoleOutput");
    output_->setGeometry(8, 22, 806, 108);
    output_->setReadOnly(true);
    output_->setFont(mono);
    output_->setFocusPolicy(Qt::ClickFocus);
    output_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this count the oldest lines are dropped, which bounds the memory of a long session.
    output_->document()->setMaximumBlockCount(kOutputLines);
    input_ = new ConsoleInput(link, g);
    input_->setGeometry(8, 136, 806, 26);
    input_->setFont(mono);
}

void ConsoleWidget::focus_input() { input_->setFocus(); }

void ConsoleWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Only the widths follow the window. The heights are fixed: the prompt ends at 136 + 26 = 162,
    // inside the group's 168.
    group_->setGeometry(0, 0, width(), kHeight - 8);
    output_->setGeometry(8, 22, width() - 16, 108);
    input_->setGeometry(8, 136, width() - 16, 26);
}

bool ConsoleWidget::refresh() {
    std::string text = link_.console_output();
    if (!text.empty()) {
        QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // appendPlainText starts a new paragraph itself, so one final line feed is removed;
        // otherwise each batch would leave a blank line behind.
        if (shown.endsWith('\n')) shown.chop(1);
        output_->appendPlainText(shown);
        output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
    }
    const bool busy = link_.console_busy();
    // The prompt text is set only on a change; busy_shown_ starts false, matching the idle prompt
    // set in the constructor.
    if (busy != busy_shown_) {
        busy_shown_ = busy;
        input_->setPlaceholderText(busy ? kBusyPrompt : kPrompt);
    }
    return link_.console_quit();
}

}  // namespace panel
