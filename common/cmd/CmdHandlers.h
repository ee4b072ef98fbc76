// Every handler named by the command and log tables, one header per subject.
#pragma once

#include "common/cmd/cp_log.h"
#include "common/cmd/cp_mode.h"
#include "common/cmd/cp_satellite.h"
#include "common/cmd/cp_pps_event.h"
#include "common/cmd/cp_correction.h"
#include "common/cmd/cp_netport.h"
#include "common/cmd/cp_system.h"
#include "common/cmd/cp_provision.h"
#include "common/cmd/cp_network.h"
#include "common/cmd/cp_serial.h"
#include "common/cmd/cp_ccgjb.h"
#include "common/cmd/cp_position.h"
#include "common/cmd/cp_switch.h"
#include "common/cmd/cp_help.h"
