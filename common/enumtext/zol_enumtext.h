// Texts of the status codes printed in the logs, and the classification of
// the correction-output log identifiers. Every text is a constant that is
// never freed; a null pointer stands for a code without text.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

char const* GetGPSTimeStatus(unsigned int code);
char const* GetTimeStatus(int code);
char const* GetSolutionStatus(unsigned int code);
char const* GetPostype(unsigned int code);
char const* GetPostype_QT820(unsigned int code);
char const* GetRTKDataAmbiguityType(unsigned int code);
char const* GetMatchAmbiguityType(unsigned int code);
char const* GetRTKDataSearcherType(int code);
char const* GetMsgTriggerMode(unsigned int code);
char const* GetMsgHoldName(int code);
char const* GetGNSSSysString(unsigned int code);
char const* GetBBCmd_SysTypes(unsigned int code);
char const* GetBBCmd_ChannelState(int code);
char const* GetGnssSysType(int code);
int TranSysID(unsigned int index);
char const* GetTimeClockStatus(unsigned int code);
char const* GetTimeUTCStatus(int code);
char const* GetPvsStatus(unsigned int code);
char const* GetAntStatus(int code);
char const* GetVersionType(unsigned int code);
char const* TransMonth(unsigned int month);
char const* GetBoardType(unsigned int code);
int GetHWType(char const* name);

// Kind of a correction-output log: 3 RTCM 3, 4 CMR, 2 RTCM 2.3, 0 none.
int GetRTCMTYPE(int logId);
// Message number a correction-output log produces, -1 when not one.
int ConvertRTCMMsgID(int logId);
// Correction-output slot of a port number.
int GetRTCMPortID(unsigned int port);

#ifdef __cplusplus
}

// The log identifier goes in; the kind and the message number come out.
struct StBaseInfo_t {
    int iLogId;
    int iRtcmType;
    int iMsgId;
};
static_assert(sizeof(StBaseInfo_t) == 12, "StBaseInfo_t layout");

// 0, -1 when the log produces no message, -2 when it has no kind.
extern "C" int Get_RTCMEncoder_BaseInfo(StBaseInfo_t& info);
#endif
