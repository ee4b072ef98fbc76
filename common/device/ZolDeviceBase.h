// CZolDeviceBase: abstract base of every device on the bus. It owns the
// device's endpoints (its name and "_rt" + name), the receive buffer and the
// command parser, and runs the message loop: receive, hand to ProcessMsg,
// fall back to the default handling when ProcessMsg declines.
#ifndef ZOL_DEVICE_ZOLDEVICEBASE_H
#define ZOL_DEVICE_ZOLDEVICEBASE_H

#include <atomic>
#include <cstdio>

#include "common/bus/Comm.h"
#include "common/device/Oem4Header.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CommandParser.h"
#include "common/util/RepeatedLine.h"

#define ZOL_USRSTR_BUF_SIZE 65536
#define ZOL_CMD_RECORD_AREA 4044
#define ZOL_HELP_TEXT_AREA 4096

class CZolDeviceBase;
extern "C" void* ZolDeviceBaseThread_RunMsgHandle(void* device);

class CZolDeviceBase {
    friend void* ::ZolDeviceBaseThread_RunMsgHandle(void* device);

public:
    CZolDeviceBase();
    virtual ~CZolDeviceBase();

    int Init(char const* name);
    virtual int InitRTComm();
    virtual int ReceiveMsg(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type,
                           ECommType_t filter);
    virtual int GetDeviceStatus(unsigned char* alive, int* status);
    // The device's own handler: 0 handled, non-zero hands the message to
    // MsgHandle_Default.
    virtual int ProcessMsg(StBuf_t const* msg) = 0;
    virtual int Send_Init_Cmd();

    int SendMsg(char const* device, ECommType_t type, char const* data, unsigned long size);
    int SendCommData_USRSTR(char const* text, char const* device);
    int MsgHandle();
    int MsgHandle_Default(StBuf_t const* msg);
    int MsgHandle_Default_USRCMD(StBuf_t const* msg);
    int MsgHandle_Default_USRSTR(StBuf_t const* msg);
    int UpdateDPassByDevTable(StPassByInfo_t* info);
    int SendDPassByPkg(char const* slot, int size, int unused);
    int SetRcvTimeOut(int ms);
    int SetMsgHandle_Priority(int priority);
    int Run();
    void Exit(int code);
    int Restart(char const* name);
    // Note: a call with a format and one integer argument picks the first
    // form (text, length); pass a second argument or a string to format.
    int DebugLog(ECommDebugLevel_t level, char const* text, unsigned long length);
    int DebugLog(ECommDebugLevel_t level, char const* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    int GetSysCurrentTime(StBuf_t const* msg, OEM4_BINARY_HEADER* header);

    // Replay (read messages from) and record (append received messages to)
    // streams; null turns them off. The device does not own them.
    void SetReplayStream(FILE* fp) { m_pfReplay = fp; }
    void SetRecordStream(FILE* fp) { m_pfRecord = fp; }

    const char* GetDevName() const { return m_szDevName; }
    CComm* GetComm() const { return m_pclComm; }
    CComm* GetRTComm() const { return m_pclRTComm; }
    unsigned char IsAlive() const { return m_ucAlive; }
    unsigned int GetSeq() const { return m_uiSeq; }
    const StPassByInfo_t& GetDPassBy() const { return m_stDPassBy; }

protected:
    char            m_szDevName[32];
    unsigned char   m_ucAlive;
    int             m_iMsgPriority;
    CComm*          m_pclRTComm;
    CComm*          m_pclComm;
    // The 52-byte slot directly in front of the receive buffer wraps a
    // received message for the DPASSBY destination without a copy.
    alignas(8) char m_acRcvArea[ZOL_BUF_HEADER_SIZE + ZOL_BUF_MAX_SIZE];
    char            m_acUsrStrBuf[ZOL_USRSTR_BUF_SIZE];
    // StBuf_t header, command record area, parser help-text area.
    alignas(8) char m_acCmdSendBuf[ZOL_BUF_HEADER_SIZE + ZOL_CMD_RECORD_AREA + ZOL_HELP_TEXT_AREA];
    CCommandParser  m_clParser;
    StPassByInfo_t  m_stDPassBy;
    int             m_iRcvTimeOut;
    unsigned int    m_uiSeq;
    FILE*           m_pfReplay;
    FILE*           m_pfRecord;
    // Set by Exit: the message thread of Run leaves its loop and handles
    // nothing more.
    std::atomic<int> m_iStopThread;
    // Message threads started by Run that have not yet returned; Exit waits
    // for them before the endpoint closes and the process ends.
    std::atomic<int> m_iThreadsRunning;
    // Messages dropped for a size field that disagrees with what arrived.
    RepeatedLine m_clBadSizeLine;

    // Sets the stop flag, wakes the message thread's receive and waits until
    // the threads of Run have returned (the calling thread excepted, when it
    // is one of them). False when one still runs after timeoutMs.
    bool StopThreads(int timeoutMs);

    char* RcvSlot() { return m_acRcvArea; }
    StBuf_t* RcvBuf() { return reinterpret_cast<StBuf_t*>(m_acRcvArea + ZOL_BUF_HEADER_SIZE); }
};

#endif // ZOL_DEVICE_ZOLDEVICEBASE_H
