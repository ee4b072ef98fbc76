// Log catalogue of the modules: what each module registers at start.
#ifndef ZOL_MAIN_ENV_LOGCATALOG_H
#define ZOL_MAIN_ENV_LOGCATALOG_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

// Tables fill these fields by position. uiMsgId and uiFlags have the same type, so swapping them
// here would compile and silently exchange the two values in each row.
struct StLogCatalogRow_t {
    const char*     pcName;
    uint32_t        uiMsgId;
    uint32_t        uiFlags;
    // May be shared by several rows, so it does not identify a log.
    ZolLogHandler_t pfnHandler;
};

// A view of a table, which it does not own.
struct StLogCatalog_t {
    const StLogCatalogRow_t* pstRows;
    // Number of rows, not bytes; valid indexes run from 0 to iCount - 1.
    int                      iCount;
};

// The trailing numbers are row counts kept by hand; the returned count comes from sizeof.
StLogCatalog_t LogCatalog_MgrLogInfo(); // 8
StLogCatalog_t LogCatalog_LogRawBB(); // 69
StLogCatalog_t LogCatalog_LogTriggerEphem(); // 108
StLogCatalog_t LogCatalog_LogTriggerTimer(); // 47
StLogCatalog_t LogCatalog_RTKMatchedHOutput(); // 5
StLogCatalog_t LogCatalog_RTKFast(); // 9
StLogCatalog_t LogCatalog_RTKHeading(); // 5
StLogCatalog_t LogCatalog_RTKHeadingOutput(); // 7
StLogCatalog_t LogCatalog_RTCMDecoderMgr(); // 3
StLogCatalog_t LogCatalog_LogBestStaInfo(); // 27
StLogCatalog_t LogCatalog_LogBestHeading(); // 8
StLogCatalog_t LogCatalog_LogBestStaInfo2(); // 4
StLogCatalog_t LogCatalog_SingleSystemBestBD2(); // 1
StLogCatalog_t LogCatalog_SingleSystemBestGPS(); // 1
StLogCatalog_t LogCatalog_SingleSystemBestGLO(); // 1
StLogCatalog_t LogCatalog_SingleSystemBestGA(); // 1
StLogCatalog_t LogCatalog_PVTMgr(); // 35
StLogCatalog_t LogCatalog_PVTMgr2(); // 6
StLogCatalog_t LogCatalog_DriveAllCalc(); // 4
StLogCatalog_t LogCatalog_EventMgr(); // 4
StLogCatalog_t LogCatalog_BBPPSMSGMgr(); // 2
StLogCatalog_t LogCatalog_NRTCMEncoderMgr(); // 83
StLogCatalog_t LogCatalog_RTKMatched(); // 10
StLogCatalog_t LogCatalog_DebugLogInfo(); // 1

#endif // ZOL_MAIN_ENV_LOGCATALOG_H
