// Stand-ins of the dipping system's printouts, menus and radar set-up.
#include "tankscope_standins.h"

#include <cstdio>
#include <cstring>

#include "communication.h"
#include "communication_dip.h"
#include "main.h"
#include "tankscope.h"

void dip_docket_reset(char ch) { (void)ch; }



