// Baseband output-period control: the fastest rate every requested output
// needs, sent to the baseband controller as "$LOG,%d\r\n".
#ifndef ZOL_MAIN_ENV_BBPERIOD_H
#define ZOL_MAIN_ENV_BBPERIOD_H

#include "main/base/module/ZolModule.h"

#define ZOL_BB_CONTROLLER "ZOLBBController"

// 0 when nothing had to change or the sentence was sent (also when the send
// failed), 1 when the computed period is not one the baseband accepts.
int SendBBPeriod(StModuleTable_t* table);

// The default period that DEFAULT_BB_PERIOD asks for: the decimal text of one
// of the periods the baseband accepts (1000, 500, 200, 100, 50, 25, 20, 10).
// Anything else is logged and 1000 comes back.
int DefaultBBPeriodFromText(const char* text);

#endif // ZOL_MAIN_ENV_BBPERIOD_H
