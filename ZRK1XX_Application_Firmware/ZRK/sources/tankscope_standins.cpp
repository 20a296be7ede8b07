// Stand-ins of the dipping system's printouts, data link, menus and radar set-up.
#include "tankscope_standins.h"

#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "main.h"
#include "tankscope.h"

std::uint8_t link_meter_request;

void dip_docket_reset(char ch) { (void)ch; }

void dip_link_process(int port) { (void)port; }
void r5_compartment_summary(char ch) { (void)ch; }
void r5_docket_transfer(void) {}
void dip_link_buffers_clear(void) {}


