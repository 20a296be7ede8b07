// The time strip: speed control, simulated clock, measured speed, console switch.
#include "speed_control.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>

namespace panel {

// Lets a person choose the simulation's speed and shows what comes of it. A choice in the box goes
// to the link as a number, with 0 meaning as fast as possible; refresh() then reads the link's
// time info and updates the clock and the measured rate. That rate comes from samples_, pairs of
// wall time and simulated time, so it shows the speed reached and not the one asked for. SpeedBox
// hands the keyboard focus back to the window when its list closes or Escape is pressed.
const SpeedChoice kSpeedChoices[4] = {{"1x", 1}, {"2x", 2}, {"10x", 10}, {"max", 0}};

namespace {

// How much wall time the measured speed looks back over.
constexpr qint64 kRateWindowMs = 2000;
constexpr qint64 kRateMinimumMs = 500;

// A speed outside the table still gets a name: 0 gives "max", 5 gives "5x".
QString speed_name(unsigned speed) {
    for (const SpeedChoice& c : kSpeedChoices) {
        if (c.speed == speed) return c.text;
    }
    return QString("%1x").arg(speed);
}

}  // namespace

SpeedBox::SpeedBox(QWidget* parent) : QComboBox(parent) {
    setObjectName("speedBox");
    for (const SpeedChoice& c : kSpeedChoices) addItem(c.text, c.speed);
    setFocusPolicy(Qt::StrongFocus);
    // Its keys are its own while it has the focus (the panel's keyboard keys wait).
    setProperty("ownKeys", true);
}

// Runs whether the list closes on a choice or is dismissed, so the focus returns to the window in
// both cases.
void SpeedBox::hidePopup() {
    QComboBox::hidePopup();
    if (window() != nullptr) window()->setFocus();
}

void SpeedBox::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        window()->setFocus();  // the panel has the keyboard again
        return;
    }
    QComboBox::keyPressEvent(e);
}

TimeStrip::TimeStrip(PanelLink& link, QWidget* parent) : QWidget(parent), link_(link) {
    setObjectName("timeStrip");
    setStyleSheet("QLabel { color: #e8eef6; }");
    auto* caption = new QLabel("Speed", this);
    caption->setObjectName("labelSpeed");
    caption->setGeometry(0, 3, 40, 18);
    box_ = new SpeedBox(this);
    box_->setGeometry(42, 0, 64, 24);
    clock_ = new QLabel(this);
    clock_->setObjectName("simClockLabel");
    clock_->setGeometry(114, 3, 150, 18);
    rate_ = new QLabel(this);
    rate_->setObjectName("speedLabel");
    rate_->setGeometry(266, 3, 66, 18);
    console_button_ = new QPushButton("Console", this);
    console_button_->setObjectName("consoleButton");
    console_button_->setGeometry(336, 0, 70, 24);
    console_button_->setCheckable(true);
    console_button_->setFocusPolicy(Qt::NoFocus);
    console_button_->setToolTip("A prompt for the runner's commands (level, sensor, param, serial, screenshot, ...)");

    const SimTimeInfo t = link_.time_info();
    if (!t.held_because.empty()) {
        // Faster speeds would leave the outside program behind: only 1x can be chosen.
        auto* items = qobject_cast<QStandardItemModel*>(box_->model());
        for (int i = 0; i < box_->count(); ++i) {
            if (box_->itemData(i).toUInt() != 1) items->item(i)->setEnabled(false);
        }
        box_->setToolTip(QString("Held at 1x: %1").arg(QString::fromStdString(t.held_because)));
    } else {
        box_->setToolTip("How fast simulated time runs against the wall clock; max: as fast as the PC allows.\n"
                         "Outside programs on a serial port need 1x.");
    }
    // Selected before the signal is connected, so showing the current speed doesn't set it again.
    // A speed missing from the list gives index -1 and an empty box.
    box_->setCurrentIndex(box_->findData(t.speed));
    connect(box_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0) link_.set_speed(box_->itemData(i).toUInt());
    });
    // Must start before refresh(), which reads the elapsed wall time for its first sample.
    wall_.start();
    refresh();
}

QString TimeStrip::clock_text(std::int64_t clock_seconds, std::uint64_t elapsed_ns) {
    // The second modulo keeps negative clocks within the day: -1 becomes 86399, shown as 23:59:59.
    // Elapsed hours are not wrapped, so 90000 s reads +25:00:00.
    std::int64_t day = ((clock_seconds % 86400) + 86400) % 86400;
    std::uint64_t run = elapsed_ns / 1000000000u;
    return QString("%1:%2:%3  +%4:%5:%6")
        .arg(day / 3600, 2, 10, QChar('0'))
        .arg(day / 60 % 60, 2, 10, QChar('0'))
        .arg(day % 60, 2, 10, QChar('0'))
        .arg(run / 3600)
        .arg(run / 60 % 60, 2, 10, QChar('0'))
        .arg(run % 60, 2, 10, QChar('0'));
}

void TimeStrip::refresh() {
    const SimTimeInfo t = link_.time_info();
    clock_->setText(clock_text(t.clock_seconds, t.elapsed_ns));
    clock_->setToolTip("The instrument's clock, and the simulated time since the start");

    const qint64 now = wall_.elapsed();
    // Old samples are dropped while the second one is itself at least 2000 ms old, leaving a base
    // that spans the whole window. With samples at 0, 1000, 2000 and 3000 ms, the one at 0 goes
    // and 1000 becomes the base. Two samples always stay, however slow the refreshes.
    samples_.push_back({now, t.elapsed_ns});
    while (samples_.size() > 2 && now - samples_[1].wall_ms >= kRateWindowMs) samples_.pop_front();
    const Sample& first = samples_.front();
    QString rate;
    // The label stays blank until 500 ms have been measured, which also rules out dividing by
    // zero. The second test keeps the unsigned subtraction from wrapping if simulated time has
    // gone back.
    if (now - first.wall_ms >= kRateMinimumMs && t.elapsed_ns >= first.elapsed_ns) {
        // Simulated nanoseconds become milliseconds before the division: 3000000000 ns over 2000
        // ms of wall time gives 1.5, shown as "1.5x".
        double x = static_cast<double>(t.elapsed_ns - first.elapsed_ns) / 1e6 / static_cast<double>(now - first.wall_ms);
        rate = QString("%1x").arg(x, 0, 'f', x < 10 ? 1 : 0);
    }
    rate_->setText(rate);
    rate_->setToolTip(QString("The speed simulated time really runs at (asked: %1)").arg(speed_name(t.speed)));
}

}  // namespace panel
