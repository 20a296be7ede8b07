// The calibration rig that can stand on COM1 or COM2: a meter register that takes the
// remote-protocol requests of a dipping unit (reset, preset, valve, printer check) and
// delivers each preset step into a compartment of the truck at its own flow rate, on the
// engine's timeline. It acknowledges set requests as a meter does (ACK), and its answer to
// the printer check carries the delivered volume and its state, as a register with the
// rig jumper answers: 'C' cleared, 'D' delivering, 'S' step delivered or closed, 'T' its
// supply ran out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host::serial {

class RigPeer {
public:
    // Litres delivered into the rig's compartment (1..6) since the last call.
    using Delivery = std::function<void(int compartment, double litres)>;

    explicit RigPeer(int compartment) : compartment_(compartment) {}

    // One byte from the instrument; returns the rig's answer (empty: none).
    std::string on_byte(std::uint8_t byte);

    static void set_delivery(Delivery d);
    // Flow rate in litres per minute and the supply the rig holds (litres).
    static constexpr double kFlowPerMinute = 300.0;
    double supply_litres = 100000.0;

    // For tests: what the rig holds now.
    int delivered_tenths() const { return delivered_tenths_; }
    char state() const { return state_; }
    unsigned requests() const { return requests_; }

private:
    std::string handle(const std::string& frame);
    std::string answer(void) const;
    void run(void);
    void tick(std::uint64_t generation);

    int compartment_;
    std::string frame_;
    int delivered_tenths_ = 0;
    int preset_tenths_ = 0;
    char state_ = 'C';
    std::uint64_t generation_ = 0;
    unsigned requests_ = 0;
};

}  // namespace host::serial
