// Every handler named by the command and log tables, one header per subject.
#pragma once

#include "cmd/cp_log.h"
#include "cmd/cp_mode.h"
#include "cmd/cp_satellite.h"
#include "cmd/cp_pps_event.h"
#include "cmd/cp_correction.h"
#include "cmd/cp_netport.h"
#include "cmd/cp_system.h"
#include "cmd/cp_provision.h"
#include "cmd/cp_network.h"
#include "cmd/cp_serial.h"
#include "cmd/cp_ccgjb.h"
#include "cmd/cp_position.h"
#include "cmd/cp_switch.h"
#include "cmd/cp_help.h"
