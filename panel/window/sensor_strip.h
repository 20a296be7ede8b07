// The dipping system's hardware on the panel: each compartment's sensors on the bus
// (answering, silent, or answering with a bad checksum) and the footvalve module, shown
// and set by a person.
#pragma once

#include <QGroupBox>

#include <array>
#include <functional>

#include "panel_model.h"

class QCheckBox;
class QLabel;
class QToolButton;

namespace panel {

class SensorStrip : public QGroupBox {
public:
    using SetFault = std::function<void(int tank, Sensor s, SensorFault f)>;
    using SetFootvalves = std::function<void(bool open)>;
    SensorStrip(SetFault set_fault, SetFootvalves set_footvalves, QWidget* parent);
    // Follows the model: the compartments in use, each sensor's setting, the footvalves.
    void follow(const PanelState& st);

    static QString fault_text(SensorFault f);

private:
    SetFault set_fault_;
    SetFootvalves set_footvalves_;
    std::array<QLabel*, kCompartmentMax> names_{};
    std::array<std::array<QToolButton*, kSensorKinds>, kCompartmentMax> cells_{};
    std::array<std::array<int, kSensorKinds>, kCompartmentMax> shown_{};
    QCheckBox* footvalves_ = nullptr;
};

}  // namespace panel
