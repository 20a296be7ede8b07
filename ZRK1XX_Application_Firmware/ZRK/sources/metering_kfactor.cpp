// K-factors, non-linearity bands, flow-rate elements and product records.
#include "metering.h"

std::uint8_t kf_band;
std::uint8_t temp_corr_active;
std::uint8_t nlin_free_bands;

void select_kf_band(void) {}
void check_kfactors(void) {}
void check_products(void) {}
void breakpoints_upkeep(void) {}
void select_product(void) {}
bool product_table_empty(void) { return true; }
