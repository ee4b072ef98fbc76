// CZolDeviceIO: base class of the port processes (one process per serial or
// network port, registered on the bus under the port's name).
//
// A derived class supplies the reading and writing of its physical port
// (ReadPHYDevice, WritePHYDevice) and its own message handler (ProcessMsg).
// The base runs two threads:
//   - the reader thread reads the port, frames the bytes with
//     CCPBufParticipate, adds each command line (and each line it cannot
//     take, with its refusal) to the port's line queue, and sends
//     correction frames and odometer records to ZOLMain; it only reads and
//     frames;
//   - the bus thread owns the line queue: it runs the lines in the order
//     they came and writes each answer, in that order, to the connection
//     whose line it answers. It also receives messages, writes log output
//     and pass-through data to the port, answers command texts from other
//     devices with "$command" sentences and routes binary command records.
#ifndef ZOL_DEVICE_ZOLDEVICEIO_H
#define ZOL_DEVICE_ZOLDEVICEIO_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "common/bus/Comm.h"
#include "common/config/ZolSaveConfig.h"
#include "common/device/PortCommand.h"
#include "common/device/PortLineQueue.h"
#include "common/device/ZolMsg.h"
#include "common/framer/CPBufParticipate.h"
#include "common/parser/CommandParser.h"

// Receiver status record (32 bytes) written each epoch to timefile.bin under
// the run-time root; the port devices read it for the pass-through sentences.
#pragma pack(push, 1)
typedef struct StVmrZolHeader_t {
    uint64_t ullTime;       // package arrival time, system ms
    uint8_t  aucSync[3];    // 0xAA 0x44 0xB5
    uint8_t  ucIdle;        // idle percentage
    uint16_t usMsgId;       // 0 (used by the short binary header)
    uint16_t usMsgLen;      // 0
    uint8_t  ucGnssSys;     // GNSS system
    uint8_t  ucTimeStatus;  // time status
    uint16_t usWeek;        // GPS week
    uint32_t uiMs;          // milliseconds of week
    uint32_t uiRxStatus;    // receiver status word
    uint8_t  ucReserved;
    uint8_t  ucLeapSec;     // leap seconds
    uint16_t usDelayMs;     // handling delay
} StVmrZolHeader_t;
#pragma pack(pop)

static_assert(sizeof(StVmrZolHeader_t) == 32, "StVmrZolHeader_t is 32 bytes");
static_assert(offsetof(StVmrZolHeader_t, aucSync) == 8, "sync at 8");
static_assert(offsetof(StVmrZolHeader_t, ucIdle) == 11, "idle at 11");
static_assert(offsetof(StVmrZolHeader_t, usMsgId) == 12, "message identifier at 12");
static_assert(offsetof(StVmrZolHeader_t, usMsgLen) == 14, "length at 14");
static_assert(offsetof(StVmrZolHeader_t, ucGnssSys) == 16, "system at 16");
static_assert(offsetof(StVmrZolHeader_t, ucTimeStatus) == 17, "time status at 17");
static_assert(offsetof(StVmrZolHeader_t, usWeek) == 18, "week at 18");
static_assert(offsetof(StVmrZolHeader_t, uiMs) == 20, "ms at 20");
static_assert(offsetof(StVmrZolHeader_t, uiRxStatus) == 24, "status at 24");
static_assert(offsetof(StVmrZolHeader_t, ucReserved) == 28, "byte 28");
static_assert(offsetof(StVmrZolHeader_t, ucLeapSec) == 29, "leap seconds at 29");
static_assert(offsetof(StVmrZolHeader_t, usDelayMs) == 30, "delay at 30");

#define ZOL_IO_READ_SIZE 2048          // bytes read from the port at once
#define ZOL_IO_RCV_CAPACITY 65536      // bytes received from the bus at once
#define ZOL_IO_RCV_AREA 65588          // receive area behind the 52-byte slot
#define ZOL_IO_FRAME_MSG_SIZE 4096     // reader thread's outgoing message (header and frame)
#define ZOL_IO_CMDTEXT_MAX 1024        // longest command text passed on
#define ZOL_IO_RESPONSE_MAX 460        // longest response text sent back to a port
#define ZOL_IO_PASSBY_PIECE 80         // pass-through bytes per PASSBY package
#define ZOL_IO_HOLD_SAVECONFIG 600     // 10-ms steps command input waits while saving
#define ZOL_IO_READ_DEFAULT_REQUEST 1000000000 // ReadPHYDevice result asking for the default configuration

// Data classes of a log message (StBuf_t offset 16) that only some
// transmit modes write.
enum {
    EDataClass_Response = 2, // written in odd transmit modes
    EDataClass_Cmr = 49,     // transmit mode 4
    EDataClass_Rtcm3 = 50,   // transmit mode 14
    EDataClass_Rtcm2 = 52,   // transmit mode 2
    EDataClass_Rtcm3M = 56,  // transmit mode 24
};

// A data class that only some transmit modes write (the response class
// aside).
inline bool IsTxFilteredClass(uint32_t dataClass)
{
    return dataClass == EDataClass_Cmr || dataClass == EDataClass_Rtcm3 || dataClass == EDataClass_Rtcm2 ||
           dataClass == EDataClass_Rtcm3M;
}

// Interface modes (receive and transmit).
enum {
    EIfMode_None = 0,
    EIfMode_Velmaro = 1,
    EIfMode_Rtcm = 2,
    EIfMode_Cmr = 4,
    EIfMode_Rtcmv3 = 14,
    EIfMode_Rtcm18 = 18,
    EIfMode_Automatic = 21,
    EIfMode_Rtcmv3Mode1 = 24,
};

extern "C" {
extern unsigned char blCOM1FirstWrite;
extern unsigned char blCOM2FirstWrite;
extern unsigned char blCOM3FirstWrite;
extern unsigned char blRebootAfterSave;
extern const char g_szFResetStr[];
}

class CZolDeviceIO;

extern "C" void* ZOLDeviceIOThread_RunReadDev(void* device);
extern "C" void* ZOLDeviceIOThread_RunRecvMsg(void* device);

// The bus and port operations that the command handling of CPortCommand
// uses, taken from the port device.
class CZolDeviceIOHost : public CPortCommandHost {
public:
    explicit CZolDeviceIOHost(CZolDeviceIO* device) : m_pclDev(device) {}
    const char* PortName() const override;
    int SendMsg(const char* device, ECommType_t type, const char* data, unsigned long size) override;
    int SendRTMsg(const char* device, ECommType_t type, const char* data, unsigned long size) override;
    int BroadCast(ECommType_t type, char* data, unsigned long size) override;
    int SendResponseStr(const char* device, const char* text, int length) override;
    int SendCommData_USRSTR(const char* text, const char* device) override;
    int IsOnBus(const char* device) override;
    int WriteDevice(const char* data, int length) override;
    int SaveSetting(const char* name, const char* text, int length) override;
    int SetInterfaceMode(StBuf_t* msg) override;
    void RequestExit() override;
    void ClearSettings() override;
    void SleepMs(int ms) override;

private:
    CZolDeviceIO* m_pclDev;
};

class CZolDeviceIO {
    friend class CZolDeviceIOHost;
    friend void* ::ZOLDeviceIOThread_RunReadDev(void* device);
    friend void* ::ZOLDeviceIOThread_RunRecvMsg(void* device);

public:
    CZolDeviceIO();
    virtual ~CZolDeviceIO();

    virtual int ExitSafety(int code);
    // The physical port. The base versions sleep 1000 ms and return 0.
    virtual int ReadPHYDevice(char* buffer, int size);
    virtual int WritePHYDevice(char const* data, int length);
    // One pass of the reader thread: read, pass through, frame.
    virtual int IODataHandle();
    // Frames `length` bytes and sends the frames on. 2 for bad arguments.
    virtual int IODataHandle(char* data, int length);
    // One pass of the bus thread.
    virtual int MsgHandle();
    virtual int Send_Self_Init_Cmd();
    virtual int Send_Init_Cmd();
    // The port device's own handler: 0 handled, non-zero hands the message
    // to MsgHandle_Default.
    virtual int ProcessMsg(StBuf_t* msg) = 0;

    // name, load-saved-configuration flag, default-configuration flag,
    // separate "_rt" channel flag, provisioning countdown.
    int Init(char const* name, int loadSaved, int defaultConfig, int separateChannel, int countdown);
    int Restart(char const* name);
    int Run();
    int SetRunReadDevPrioprity(int priority);
    int SetRunRecvMsgPrioprity(int priority);

    int SendMsg(char const* device, ECommType_t type, char const* data, unsigned long size);
    int SendRTMsg(char const* device, ECommType_t type, char const* data, unsigned long size);
    int SendWakeupMsg(char const* device = nullptr);
    int SendResponseStr(char const* device, char const* text, int length);
    int SendCommData_USRSTR(char const* text, char const* device);
    int SendCommData_USRMSG(char const* device = nullptr);
    int BroadCast(ECommType_t type, char* data, unsigned long size);
    void Exit(int code);
    int WriteDevice(char const* data, int length);
    // printf into buffer, CR and LF removed, "*XX\r\n" appended with the NMEA
    // checksum of the text; the total length (the text is cut to fit size).
    static int NEMAPrintf(char* buffer, int size, char const* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    int UpdatePassByDevTable(StPassByInfo_t* info);
    int UpdateDPassByDevTable(StPassByInfo_t* info);
    // Sends the received message whose 52-byte slot precedes it to the
    // DPASSBY destination as kind 17.
    int SendDPassByPkg(char* slot, int size, int unused);
    int SendPassByPkg(char const* data, int length, int unused);
    static int PasscomToASC(unsigned char const* data, int length, char* out, int capacity);
    int PasscomPackageASCII(char const* text, int count, char const* port, char* out, int capacity,
                            int* outLength, StVmrZolHeader_t& header);
    int GetLogBinHeader(StVmrZolHeader_t* header);
    // At start: the log requests ZOLMain holds in force on this port, from
    // the list it keeps in the port's folder of the run-time root, so that
    // a port started again knows them as the one before it did (and hands
    // them to a ZOLMain started again). Returns the requests learned.
    int LearnLogsInForce();
    int SetDefaultConfig();
    int SetAutoConfig();
    int SetInterfaceMode(StBuf_t* msg);

    int MsgHandle_Default(StBuf_t* msg);
    int MsgHandle_Default_USRSTR(StBuf_t* msg);
    int MsgHandle_Default_USRCMD(StBuf_t* msg);

    const char* GetDevName() const { return m_szDevName; }
    const char* GetRtName() const { return m_szRtName; }
    CComm* GetComm() const { return m_pclComm; }
    CComm* GetRTComm() const { return m_pclRTComm; }
    unsigned char IsAlive() const { return m_ucAlive; }
    unsigned char IsOutputEnabled() const { return m_ucOutputEnabled; }
    // True from Init with the saved configuration to load until it is loaded
    // (kind 7) or given up: meanwhile the port takes no input, so that nothing
    // typed runs before the saved settings are in force, nor gets an answer
    // that the port may not write yet.
    bool IsLoadingSettings() const { return m_iLoading.load() != 0; }
    // Gives the load up when the NVM device has not answered within
    // kSettingsLoadMs of the request (called after every bus receive).
    void CheckSettingsLoad(uint64_t nowMs);
    static constexpr uint64_t kSettingsLoadMs = 10000;
    int IsExiting() const { return m_iExit.load(); }
    // The 10-ms steps the lines typed here still wait for a save under way
    // (bus thread).
    int GetHoldCount() const;
    uint32_t GetRxMode() const { return m_uiRxMode.load(); }
    uint32_t GetTxMode() const { return m_uiTxMode.load(); }
    uint32_t GetResponses() const { return m_uiResponses.load(); }
    StPassByInfo_t GetPassBy() const
    {
        std::lock_guard<std::mutex> lock(m_passByMutex);
        return m_stPassBy;
    }
    const StPassByInfo_t& GetDPassBy() const { return m_stDPassBy; }
    CCPBufParticipate& GetFramerSet() { return m_clBufParticipate; }
    uint64_t GetLastRtcmTime() const { return m_ullLastRtcmMs; }
    void SetRcvTimeOut(int ms) { m_iRcvTimeOut = ms < 0 ? 0 : ms; }
    // The client connections of the port. Every line of a connection is
    // run, in order, whether or not the client is still there; its answers
    // go to that connection only (WriteConnection).
    // From the reader thread (ReadPHYDevice): the bytes from now on are
    // those of connection `conn` (an unfinished line before goes).
    void InputFrom(uint64_t conn);
    // From the reader thread: connection `conn` has sent its last byte (an
    // unfinished line goes). Once every line it sent is answered the port
    // says so (OnInputAnswered).
    void InputEnded(uint64_t conn);
    // Writes an answer to connection `conn` only: the count written, or -1
    // when that connection is gone (the answer is dropped, and counted).
    // The base writes to the port (one connection only).
    virtual int WriteConnection(uint64_t conn, const char* data, int length);
    // Every line of a connection whose input has ended is answered (bus
    // thread). The base does nothing.
    virtual void OnInputAnswered(uint64_t conn);
    // The lines read wait at their bound (kLinesMax): the reader reads no
    // more and calls this, in place of ReadPHYDevice, until the bus thread
    // has taken some; a stream port leaves the rest with the sender (TCP's
    // flow control), so that nothing read is refused for the queue's size.
    // The base sleeps kCommandPauseMs.
    virtual void WaitForInputRoom();
    // From the bus thread: the reader that waits for room may read again
    // (the base's wait ends by itself).
    virtual void OnInputRoom();
    size_t LinesWaiting() const { return m_clLines.LinesWaiting(); }
    // How long the output of a LOG ... ONCE typed here is waited for.
    void SetOnceWaitMs(uint64_t ms) { m_clLines.SetOnceWaitMs(ms); }
    // A line of connection `conn` waits or runs, or an answer to it is
    // still to come; `lastOutMs` gets when its last answer went out (0:
    // none yet). Any thread.
    bool ConnectionBusy(uint64_t conn, uint64_t* lastOutMs) const { return m_clLines.Busy(conn, lastOutMs); }

protected:
    // Selects the framer of a receive mode; the framer buffer is cleared
    // when the framer type changes.
    void SelectFramer(uint32_t rxMode);
    // Writes one message body to the port when the transmit mode lets its
    // data class through.
    int WriteLogMsg(StBuf_t* msg);

    char              m_szDevName[32];
    CZolSaveConfig    m_clSaveConfig;
    CCommandParser    m_clParser;
    CComm*            m_pclComm;
    CComm*            m_pclRTComm;
    int               m_iSeparateRt;
    CCPBufParticipate m_clBufParticipate;
    char              m_acReadBuf[ZOL_IO_READ_SIZE + 1];
    // The 52-byte slot in front of the received message wraps it for the
    // DPASSBY destination without a copy.
    alignas(8) char   m_acRcvArea[ZOL_BUF_HEADER_SIZE + ZOL_IO_RCV_AREA];
    alignas(8) char   m_acCmdArea[ZOL_BUF_HEADER_SIZE + CMD_OUTPUT_SIZE];
    char              m_acHelpText[CMD_RESPONSE_SIZE];
    char              m_acResponse[CMD_RESPONSE_SIZE];
    alignas(8) char   m_acFrameMsg[ZOL_IO_FRAME_MSG_SIZE];
    char              m_szRtName[32];
    unsigned char     m_ucAlive;
    unsigned char     m_ucOutputEnabled;
    int               m_iReadPriority;
    int               m_iRecvPriority;
    int               m_iLoadSaved;
    int               m_iDefaultConfig;
    uint32_t          m_uiPass;
    int               m_iRcvTimeOut;
    // Both threads look at these: the stop flag and the interface modes
    // (set by the bus thread's commands, or by the reader on the port's
    // request for the default configuration).
    std::atomic<int>  m_iExit;
    // The PASSBY destination: set by the bus thread, read by both to copy
    // what they pass through.
    mutable std::mutex m_passByMutex;
    StPassByInfo_t    m_stPassBy;
    StPassByInfo_t    m_stDPassBy;
    std::atomic<uint32_t> m_uiRxMode;
    std::atomic<uint32_t> m_uiTxMode;
    std::atomic<uint32_t> m_uiTxMode2;
    std::atomic<uint32_t> m_uiResponses;
    uint64_t          m_ullLastRtcmMs;
    int               m_iCountdown;
    char              m_szRoot[128];
    // Command texts and records: answers, routing, provisioning.
    CZolDeviceIOHost  m_clHost;
    CPortCommand      m_clPortCmd;
    // Receive mode waiting for the reader thread, which owns the framers
    // (-1: none).
    std::atomic<int>  m_iPendingRxMode;
    // Threads started by Run that have not yet returned; Exit waits for
    // them before the endpoints close and the process ends.
    std::atomic<int>  m_iThreadsRunning;
    // ZOLMain's bus port as last seen, to notice that it has started again.
    uint32_t          m_uiMainPort = 0;
    uint32_t          m_uiEventDevPort = 0;
    void WatchMain();
    std::atomic<int>  m_iLoading{0};
    uint64_t          m_ullLoadAskedMs = 0;
    // Output on and input taken without the saved settings, said once.
    void EndSettingsLoad(const char* why);

    void ApplyPendingFramer();
    // The lines read from the port and their answers, in order: the reader
    // adds, the bus thread runs and answers (ServeLines). A line runs once
    // the one before it has run, no save holds the input (this port's own
    // SAVECONFIG until the store's word, another device's for
    // ZOL_IO_HOLD_SAVECONFIG steps), fewer than kLogsWaitingMax LOGs wait
    // for ZOLMain's word, kCommandPauseMs have passed since a command typed
    // here was sent on, and nothing is unread on the "_rt" endpoint (a
    // device table that came before the line is taken before it runs).
    static constexpr unsigned kCommandPauseMs = 15;
    CPortLineQueue    m_clLines;
    uint64_t          m_ullInputConn = 0;   // reader thread: whose bytes are framed
    bool              m_bLinesPushed = false; // reader thread
    uint64_t          m_ullNextLineMs = 0;  // bus thread from here on
    uint64_t          m_ullHoldUntilMs = 0;
    uint64_t          m_ullDroppedConn = 0;
    unsigned          m_uDropped = 0;
    // The reader waits for room in the line queue (set by the reader,
    // cleared by whichever thread sees the room first).
    std::atomic<bool> m_bReaderWaits{false};
    bool              m_bPauseNoted = false; // reader thread
    void PushLine(const char* text, int length);
    void PushBadCheck(const char* frame, int length);
    void ServeLines();
    void CopyLineToDPassBy(const std::string& line);
    void CopyAnswerToDPassBy(const std::string& text);
    void WriteAnswers();
    void ReportDropped();
    int  LinesWaitMs(int timeoutMs) const;
    // The frames found after a read: sent on, or queued with the lines.
    int TakeFrames();
    // Sets the exit flag and waits until the threads of Run have returned
    // (the calling thread excepted, when it is one of them). False when one
    // is still running after timeoutMs.
    bool StopThreads(int timeoutMs);
};

#endif // ZOL_DEVICE_ZOLDEVICEIO_H
