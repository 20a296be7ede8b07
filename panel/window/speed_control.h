// The window's time strip: the speed control (1x, 2x, 10x, as fast as possible), the
// simulated clock and the speed the simulation really runs at, and the console's switch.
#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <deque>

#include "panel_link.h"

class QLabel;
class QPushButton;

namespace panel {

// The speed multiples the control offers, in its order (0: as fast as possible).
struct SpeedChoice {
    const char* text;
    unsigned speed;
};
extern const SpeedChoice kSpeedChoices[4];

// "1x", "2x", "10x", "max"; after a choice from its list the panel has the keyboard again.
class SpeedBox : public QComboBox {
public:
    explicit SpeedBox(QWidget* parent);
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

class TimeStrip : public QWidget {
public:
    TimeStrip(PanelLink& link, QWidget* parent);
    // Follows the simulation's clock (every refresh of the window).
    void refresh();
    QPushButton* console_button() const { return console_button_; }

    // "12:14:03" and the simulated time since the start, "0:14:03".
    static QString clock_text(std::int64_t clock_seconds, std::uint64_t elapsed_ns);

private:
    struct Sample {
        qint64 wall_ms;
        std::uint64_t elapsed_ns;
    };
    PanelLink& link_;
    SpeedBox* box_ = nullptr;
    QLabel* clock_ = nullptr;
    QLabel* rate_ = nullptr;
    QPushButton* console_button_ = nullptr;
    QElapsedTimer wall_;
    std::deque<Sample> samples_;  // the last two seconds, for the speed really reached
};

}  // namespace panel
