// The sensor strip: a cell per sensor of each compartment, with a menu of its behaviours.
#include "sensor_strip.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>

namespace panel {

namespace {

// Lays out a fixed grid of buttons, a row for each compartment and a column for each sensor kind,
// plus a footvalve checkbox below it. Choosing a menu entry or ticking the box only calls the
// callback given to the constructor; the cell keeps its old look until follow() is handed a
// PanelState carrying the new setting. follow() compares that state with shown_, the setting last
// drawn in each cell, and redraws only what differs. The menu texts are indexed both by menu
// position and by the numeric value of SensorFault, so they must keep the order of kFaults and of
// the enum.
constexpr SensorFault kFaults[3] = {SensorFault::Answers, SensorFault::Silent, SensorFault::BadChecksum};
const char* const kFaultMenuText[3] = {"answers", "silent", "bad checksum"};
const char* const kKindHeader[kSensorKinds] = {"Radar", "Temp.", "Wetleg"};
const char* const kKindName[kSensorKinds] = {"Radar", "Temperature", "Wetleg"};

QString cell_style(SensorFault f) {
    switch (f) {
        case SensorFault::Silent: return "QToolButton { background: #707070; color: #ffffff; }";
        case SensorFault::BadChecksum: return "QToolButton { background: #c04040; color: #ffffff; }";
        case SensorFault::Answers: break;
    }
    return "QToolButton { background: #3c8c50; color: #ffffff; }";
}

}  // namespace

QString SensorStrip::fault_text(SensorFault f) { return QString::fromLatin1(sensor_fault_name(f)); }

// Builds rows for kCompartmentMax compartments up front; follow() later hides the unused ones, so
// no widget is created or destroyed afterwards.
SensorStrip::SensorStrip(SetFault set_fault, SetFootvalves set_footvalves, QWidget* parent)
    : QGroupBox("Sensors", parent), set_fault_(std::move(set_fault)), set_footvalves_(std::move(set_footvalves)) {
    setObjectName("groupSensors");
    for (int k = 0; k < kSensorKinds; ++k) {
        auto* h = new QLabel(kKindHeader[k], this);
        h->setGeometry(26 + k * 40, 20, 40, 16);
        h->setAlignment(Qt::AlignCenter);
    }
    for (int t = 0; t < kCompartmentMax; ++t) {
        const int y = 40 + t * 28;
        auto* name = new QLabel(QString::number(t + 1), this);
        name->setGeometry(8, y + 2, 16, 20);
        names_[static_cast<std::size_t>(t)] = name;
        for (int k = 0; k < kSensorKinds; ++k) {
            auto* cell = new QToolButton(this);
            // The dot is stripped from the finished name, so row 0, column 1 becomes
            // "buttonSensor1Temp".
            cell->setObjectName(QString("buttonSensor%1%2").arg(t + 1).arg(kKindHeader[k]).remove('.'));
            cell->setGeometry(26 + k * 40, y, 38, 24);
            cell->setPopupMode(QToolButton::InstantPopup);
            cell->setFocusPolicy(Qt::TabFocus);
            QFont f = cell->font();
            f.setPointSize(7);
            cell->setFont(f);
            auto* menu = new QMenu(cell);
            for (int i = 0; i < 3; ++i) {
                QAction* a = menu->addAction(kFaultMenuText[i]);
                a->setObjectName(QString("actionSensor%1%2_%3").arg(t + 1).arg(kKindHeader[k]).arg(i).remove('.'));
                // The indices are captured by value because the loops are long over when the
                // action fires.
                connect(a, &QAction::triggered, this, [this, t, k, i] { set_fault_(t, static_cast<Sensor>(k), kFaults[i]); });
            }
            cell->setMenu(menu);
            cells_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] = cell;
            // -1 stands for nothing drawn yet, so the first follow() gives each cell its text and
            // colour.
            shown_[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] = -1;
        }
    }
    footvalves_ = new QCheckBox("Footvalves open", this);
    footvalves_->setObjectName("checkBoxFootvalves");
    footvalves_->setGeometry(8, 40 + kCompartmentMax * 28 + 4, 140, 20);
    footvalves_->setFocusPolicy(Qt::TabFocus);
    footvalves_->setToolTip("The footvalve module on the sensor bus: its valves open or closed");
    // Set before the signal is connected, so building the strip doesn't call set_footvalves_.
    footvalves_->setChecked(true);
    connect(footvalves_, &QCheckBox::toggled, this, [this](bool open) { set_footvalves_(open); });
}

void SensorStrip::follow(const PanelState& st) {
    for (int t = 0; t < kCompartmentMax; ++t) {
        const auto ti = static_cast<std::size_t>(t);
        const bool used = t < st.compartments;
        names_[ti]->setVisible(used);
        for (int k = 0; k < kSensorKinds; ++k) {
            const auto ki = static_cast<std::size_t>(k);
            QToolButton* cell = cells_[ti][ki];
            cell->setVisible(used);
            const SensorFault f = st.faults[ti][ki];
            // Setting a style sheet makes Qt restyle the widget, so an unchanged cell is left
            // alone.
            if (shown_[ti][ki] == static_cast<int>(f)) continue;
            shown_[ti][ki] = static_cast<int>(f);
            cell->setText(fault_text(f));
            cell->setStyleSheet(cell_style(f));
            cell->setToolTip(QString("Compartment %1 %2 sensor: %3; click to change")
                                 .arg(t + 1)
                                 .arg(kKindName[k])
                                 .arg(kFaultMenuText[static_cast<int>(f)]));
        }
    }
    if (footvalves_->isChecked() != st.footvalves_open) {
        // Without the blocker, setChecked() would emit toggled and send the model's own value back
        // through set_footvalves_ as if a person had clicked.
        QSignalBlocker block(footvalves_);
        footvalves_->setChecked(st.footvalves_open);
    }
}

}  // namespace panel
