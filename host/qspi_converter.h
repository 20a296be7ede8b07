// The QSPI module and the product-temperature converter behind it: the module's RAM, which
// the data register reads and writes at the address register (moving it on by one each
// time), and the converter's answer in the receive area.
#pragma once

#include <cstdint>

namespace host {

// The converter's 14-bit reading of a probe at `tenths` of a degree Celsius, or of a
// failed probe (panel::kProbeFailed: an open circuit reads 0, below the -40.0 C count).
std::uint16_t converter_raw(int tenths);

// The I/O cycle: the receive area holds the converter's answer for the probe's
// temperature, and the transfer is finished.
void qspi_converter_answer(int tenths);

// Power-on: the module's RAM cleared.
void qspi_reset();

}  // namespace host
