// Command handling of a port device: what a port does with a command text
// typed on it (parse, answer with a "$command" sentence, send the record on)
// and with a binary command record addressed to it (route it by command
// identifier to the devices that act on it, or act on it itself).
//
// The port device supplies its bus and port operations through
// CPortCommandHost; CPortCommand holds the work buffers, the routing and the
// customer provisioning state.
#ifndef ZOL_DEVICE_PORTCOMMAND_H
#define ZOL_DEVICE_PORTCOMMAND_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bus/Comm.h"
#include "common/device/PortCommandText.h"
#include "common/device/InputRefusals.h"
#include "common/device/PortLineQueue.h"
#include "common/device/PortProvision.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "common/util/RepeatedLine.h"

class CCommandParser;

// What the command handling needs from its port device.
class CPortCommandHost {
public:
    virtual ~CPortCommandHost() = default;
    virtual const char* PortName() const = 0;
    // Send on the main endpoint; a type-1 message gets the port name as
    // sender. 0 on success.
    virtual int SendMsg(const char* device, ECommType_t type, const char* data, unsigned long size) = 0;
    // Send to "_rt" + device and wake the device up. 0 on success.
    virtual int SendRTMsg(const char* device, ECommType_t type, const char* data, unsigned long size) = 0;
    virtual int BroadCast(ECommType_t type, char* data, unsigned long size) = 0;
    // A kind-11 response to "_rt" + device (0 <= length <= 460).
    virtual int SendResponseStr(const char* device, const char* text, int length) = 0;
    // A command text (kind 1) to "_rt" + device, or to the port's own "_rt"
    // endpoint when device is null.
    virtual int SendCommData_USRSTR(const char* text, const char* device) = 0;
    // 1 when the device is registered on the bus.
    virtual int IsOnBus(const char* device) = 0;
    // Bytes to the physical port; returns the count written.
    virtual int WriteDevice(const char* data, int length) = 0;
    // Saves a setting of the port as its "LastOne" file `name`.
    virtual int SaveSetting(const char* name, const char* text, int length) = 0;
    virtual int SetInterfaceMode(StBuf_t* msg) = 0;
    virtual void RequestExit() = 0;
    // Drops every saved setting of the port (its folder of settings).
    virtual void ClearSettings() = 0;
    virtual void SleepMs(int ms) = 0;
};

// What a port does with a command record, by command identifier.
enum EPortCmdAction_t {
    EPortCmd_Forward = 0,    // forward to the devices of the row, in order
    EPortCmd_Nothing,        // 0: nothing
    EPortCmd_InterfaceMode,  // 3: SetInterfaceMode
    EPortCmd_Reset,          // 18
    EPortCmd_SaveConfig,     // 19
    EPortCmd_FReset,         // 20
    EPortCmd_Unlog,          // 36
    EPortCmd_UnlogAllPassBy, // 38
    EPortCmd_Send,           // 177
    EPortCmd_SendHex,        // 178
    EPortCmd_ClockSwitch,    // 230
    EPortCmd_NetPort,        // 1004, 20026
    EPortCmd_LocalRecord,    // 1008, 1014
    EPortCmd_Antenna,        // 1012
    EPortCmd_VlShell,        // 2001
    EPortCmd_GjbPrd,         // 60011
    EPortCmd_GjbRmo,         // 60012
    EPortCmd_BbCmd,          // 60016
    EPortCmd_BbDebug,        // 60017
    EPortCmd_SetDebugLevel,  // 60019
    EPortCmd_PassBy,         // 60020, 60021
    EPortCmd_CcPrd,          // 60026
    EPortCmd_CcRmo,          // 60028
    EPortCmd_CcSir,          // 60029
};

// One routing row; a forward row names up to three devices in sending order.
struct StPortCmdRoute_t {
    uint32_t         uiCmdId;
    EPortCmdAction_t eAction;
    const char*      apszDest[3];
};

// The row of a command identifier; identifiers without a row of their own
// get the default row (forward to ZOLMain).
const StPortCmdRoute_t& FindPortCmdRoute(uint32_t cmdId);

class CPortCommand {
public:
    explicit CPortCommand(CPortCommandHost* host);

    // Lines that ran nothing, counted and reported sparingly (any thread).
    CInputRefusals& Refusals() { return m_clRefusals; }
    // Command records of lines typed on this port that the parser took and
    // this port sent on so far, and when the last was sent (bus thread):
    // the lines behind them are paced by them. Records of lines from
    // elsewhere (the saved settings, other devices) are not counted.
    uint32_t CommandsTaken() const { return m_uiTaken; }
    uint64_t CommandTakenAtMs() const { return m_ullTakenAtMs; }

    // The queue of the lines typed on this port: the answers to a line run
    // by RunLine go to its entry there, those that come later too, and the
    // waits of its lines are kept there. (Without one, a queue of its own
    // keeps the waits.)
    void SetLineQueue(CPortLineQueue* lines) { m_pclLines = lines != nullptr ? lines : &m_clOwnLines; }
    // Runs a line typed on this port (entry `entry` of the queue) as a
    // command text of this port. 0 when handled, 2 on a refusal.
    int RunLine(CCommandParser& parser, uint64_t entry, const char* text, int length);
    // A SAVECONFIG is waiting for the store's word (bus thread).
    bool SaveWaiting() const { return m_szSaveFor[0] != '\0'; }
    // A line of the queue has set off messages to this port itself (its
    // record, the lines a command expands into) that have not yet come back
    // and run: they run in its place, so the lines behind it wait (bus
    // thread).
    bool SelfWaiting() const { return m_pclLines->SelfWaiting(); }
    // Log output (kind 9 or 11) received from `from`: true when it is taken
    // here: the output of a LOG ... ONCE that a line of the queue awaits
    // (it then goes to that line's client, after its answer), or of one
    // whose wait the port gave up while no other request of that log is in
    // force on the port (it is then dropped, written to no one) (bus
    // thread).
    bool TakeOnceOutput(const char* from, const char* body, int length);
    size_t OnceWaiting() const { return m_pclLines->OnceWaiting(); }

    // Kind 1: a command text. Returns 0 when handled, 2 on a refusal or a
    // failed send.
    int HandleText(CCommandParser& parser, const StBuf_t* msg);
    // Kind 0: a binary command record. The message may be modified (its
    // sender field) when it is forwarded. 0, or 2 on a failure.
    int HandleRecord(StBuf_t* msg);
    // The step after a successful parse of the text `msg`: answer and send
    // the record `rec` (`recLen` bytes with its payload) on. The record must
    // not lie in this object's own buffers.
    int SendParsedRecord(const StBuf_t* msg, const char* cmdText, const StCmdHeader_t* rec, int recLen);
    // The devices a pass-through command (PASSBY, DPASSBY or an UNLOG of
    // one) names, checked before anything is sent: 0 when it may go on (for
    // PASSBY and DPASSBY with both names in input and output, 32 bytes
    // each); the length of the refusal written into the response buffer;
    // -1 for a payload too short to hold the names.
    int PassByRefusal(uint32_t id, const char* cmdText, const uint8_t* payload, size_t payloadLen, char* input,
                      char* output);

    // Customer provisioning: read the record at start, tick the countdown.
    void LoadProvision(int countdown) { m_clProvision.Load(countdown); }
    // Call after every bus receive: counts the provisioning down and asks for
    // the VMRSERB log in its last seconds.
    void OnBusPass(uint64_t nowMs);
    int RecvTimeoutMs(int otherwise) const;
    // ZOLMain (or a device it hands requests to) has started again and lost
    // them: the log requests in force for this port go to ZOLMain once more,
    // as they came and in order, with those still waiting for ZOLMain's word
    // within their deadline. `who` names the device, for the log.
    int ReplayLogRequests(const char* who = "ZOLMain", bool bFirst = false);
    // A port started again knows none of the requests in force on it: it
    // learns them from the list ZOLMain writes into the port's folder
    // (`text`, one log name used as a command a line: "BESTPOSA COM1 1.000
    // 0.00") and keeps them as if it had handed them on, taken. Returns the
    // requests learned; each line that is no request of this port is said.
    int LearnLogsInForce(CCommandParser& parser, const char* text, size_t length);
    // Log requests this port keeps for a ZOLMain or ZolEventDev to come: the
    // last LOG or UNLOG of each log since the port's last UNLOGALL, and the
    // LOGs still waiting for ZOLMain's word (bus thread only).
    size_t KeptLogRequests() const { return m_vecLogRequests.size(); }
    // A bound on them: far above one entry per log, so that only requests
    // waiting for ZOLMain's word can reach it, and those are refused then.
    static constexpr size_t kLogRequestsKeptMax = 2048;
    // Kind 53 from the NVM device: the result of the save this port asked for,
    // answered to whoever typed SAVECONFIG.
    int OnSaveResult(const char* body, int length);
    // Call after every bus receive: a save the NVM device has not answered in
    // time is answered as failed.
    void CheckSave(uint64_t nowMs);
    // How long a SAVECONFIG waits for the NVM device's answer.
    static constexpr uint64_t kSaveAnswerMs = 10000;
    // How long the NVM device has to mark a save whole; past it the save is
    // dropped. Shorter than the wait above, so that no save this port has
    // answered FAILED is put in place afterwards.
    static constexpr uint64_t kSaveDeadlineMs = 7000;
    // Kind 54 from the input device of a PASSBY: it has taken the update
    // (`body`: the StPassByInfo_t it took); the PASSBY waiting for it is
    // answered "OK".
    int OnPassByTaken(const char* from, const char* body, int length);
    // Call after every bus receive: a PASSBY whose input device has not
    // confirmed in time is answered as failed.
    void CheckPassBy(uint64_t nowMs);
    static constexpr uint64_t kPassByAnswerMs = 10000;
    // Kind 56 from ZOLMain: its decision on a log request; the LOG waiting
    // for it is answered "OK", or refused with ZOLMain's reason, and the
    // request kept for a ZOLMain to come is kept only when it was taken.
    int OnLogResult(const char* body, int length);
    // Call before every bus receive: a LOG that ZOLMain has not decided on
    // in time is answered as failed and is never given to ZOLMain again.
    // While messages wait unread (queueEmpty false) ZOLMain's word may be
    // among them: the LOG waits on, up to kLogAnswerMs more.
    void CheckLogWait(uint64_t nowMs, bool queueEmpty = true);
    static constexpr uint64_t kLogAnswerMs = 10000;
    // The deadline a waited-for LOG carries: ZOLMain refuses the request
    // past it. Shorter than the wait above, so that no LOG this port has
    // answered FAILED is put in force afterwards.
    static constexpr uint64_t kLogDeadlineMs = 7000;
    // LOG lines waiting for ZOLMain's word at most; one more is refused at
    // once with that count.
    static constexpr size_t kLogsWaitingMax = 64;
    // The LOG lines waiting now (bus thread only).
    size_t LogsWaiting() const { return m_vecLogWait.size(); }
    size_t PassByWaiting() const { return m_vecPassBy.size(); }
    static constexpr int kSaveCheckMs = 200;
    static constexpr int kWatchMs = 500;
    CPortProvision& Provision() { return m_clProvision; }

private:
    // Sends an answer to the device that sent the line: for the line being
    // run from the queue, to its entry.
    int Answer(const char* device, const char* text, int length);
    int SendAnswer(const char* device, const char* text, int length);
    // An answer that comes later, for `entry` of the queue (0: a line that
    // came over the bus, answered to `device`).
    void AnswerLater(uint64_t entry, const char* device, const char* text, int length);
    // The entry an answer to come belongs to: the line being run, when it is
    // `device`'s (this port's); 0 otherwise. Marks the answer awaited.
    uint64_t AwaitAnswer(const char* device);
    CPortLineQueue  m_clOwnLines;
    CPortLineQueue* m_pclLines = &m_clOwnLines;
    uint64_t         m_ullEntry = 0; // the queue entry being run
    int Forward(StBuf_t* msg, const char* device, const char* failText);
    // The answer to a line whose record was sent on (OK, when it has one),
    // and the pace of the lines behind it.
    void AnswerSent(const char* sender, const char* cmdText, bool okOnSend, bool silent);
    // The answer to a line whose record could not be sent on.
    void AnswerUnsent(const char* sender, const char* cmdText, const char* dest, bool okOnSend, uint64_t logDeadline,
                      const uint8_t* request);
    // The lines, each as a command text to the port's own "_rt" endpoint,
    // gapMs apart: the first at once, the others when their turn comes
    // (PumpSelf), without holding the bus thread. Those of a line of the
    // queue run as part of it when they come back.
    int SendToSelf(const char* lines, int length, int gapMs);
    // A record of the line being run has gone to this port itself.
    void ExpectSelf(uint32_t kind, const char* body, size_t length);
    // Sends the texts to itself that are due.
    void PumpSelf(uint64_t nowMs);
    // Ends the waits that have run out (of a message to itself: before a
    // receive, with nothing unread), each said in the system log.
    void CheckSelf(uint64_t nowMs);
    void CheckOnce(uint64_t nowMs);
    // A message from this port itself: true when it was awaited, with the
    // entry it belongs to.
    bool TakeSelf(const StBuf_t* msg, uint64_t* entry);
    int HandleTextNow(CCommandParser& parser, const StBuf_t* msg);
    int HandleRecordNow(StBuf_t* msg);
    // The logs with a request on this port other than a ONCE, handed on by
    // this port and in force (or waiting for ZOLMain's word), that write
    // output of this form (GNGGA's and GPGGA's sentences are alike).
    void LogsInForceWriting(const char* body, size_t length, std::vector<uint32_t>* ids) const;
    int SendDevText(const char* device, const char* text, int length);
    int HandleProvision(StBuf_t* msg, const uint8_t* payload, size_t length);

    int ActFReset(StBuf_t* msg);
    int ActSaveConfig();
    int ActUnlog(StBuf_t* msg, const StCmdHeader_t* rec, const uint8_t* payload, size_t length);
    int ActClockSwitch(const StCmdHeader_t* rec, const uint8_t* payload, size_t length);
    int ActNetPort(StBuf_t* msg, const uint8_t* payload, size_t length);
    int ActBbCmd(StBuf_t* msg, const uint8_t* payload, size_t length);
    int ActPassBy(const StCmdHeader_t* rec, const uint8_t* payload, size_t length);
    int ActCcSir(StBuf_t* msg, const uint8_t* payload, size_t length);
    int ActSend(const uint8_t* payload, size_t length);
    int ActSendHex(const uint8_t* payload, size_t length);
    int ActAntenna(const uint8_t* payload);

    CPortCommandHost* m_pclHost;
    CPortProvision    m_clProvision;
    // Output of a log asked for once that came after its wait, dropped:
    // counted, and said at the first and then once a minute.
    RepeatedLine      m_clLateOnceDropped;
    CInputRefusals    m_clRefusals;
    uint32_t m_uiTaken = 0;
    uint64_t m_ullTakenAtMs = 0;
    // The parser's output (record and payload) behind a StBuf_t header.
    alignas(8) char m_acOut[ZOL_BUF_HEADER_SIZE + 1360 + 1280 + 16];
    char m_acHelp[4096];
    char m_acResp[PORT_RESPONSE_MAX + 1];
    // The SAVECONFIG waiting for its answer: who typed it and what.
    char     m_szSaveFor[32] = {};
    char     m_szSaveText[301] = {};
    uint64_t m_ullSaveEntry = 0;
    uint64_t m_ullSaveSinceMs = 0;
    // The deadline of the last save asked for, which NVM's answer names.
    uint64_t m_ullSaveMark = 0;
    void AnswerSave(const char* result);
    // The LOG lines waiting for ZOLMain's decision, oldest first: who typed
    // what, the request as sent, since when.
    struct StLogWait_t {
        char     szFor[32];
        char     szText[301];
        uint8_t  aucRequest[52];
        uint64_t ullSinceMs;
        uint64_t ullDeadline;
        uint64_t ullEntry; // its queue entry; 0: answered to szFor
    };
    std::vector<StLogWait_t> m_vecLogWait;
    // A LOG line that waits for ZOLMain's word: the deadline its request is
    // to carry, or 0 when it is refused (too many wait already).
    uint64_t WaitLog(const char* sender, const char* cmdText, const uint8_t* request);
    void AnswerLog(size_t index, const char* detail);
    // The LOG and UNLOG records handed on by this port since its last
    // UNLOGALL, in the order they came (a log given once is not kept): a
    // LOG waits for ZOLMain's word, and once taken replaces the earlier
    // requests of its log; an UNLOG replaces them at once.
    struct StKeptLog_t {
        std::string strMsg; // the record with its bus header
        uint32_t    uiLogId;
        char        szPort[33];
        bool        bUnlog;
        bool        bPending;    // a LOG ZOLMain has not said it took
        uint64_t    ullDeadline; // of a pending LOG; 0 for none
    };
    std::vector<StKeptLog_t> m_vecLogRequests;
    // The word on a request this port handed on: kept or dropped.
    void SettleKeptLog(const uint8_t* request, bool deadlineKnown, uint64_t deadline, bool taken);
    // Drops the pending LOGs whose wait has ended without ZOLMain's word.
    void DropLapsedLogs(uint64_t nowMs);
    // The PASSBY commands waiting for their input device to take the update,
    // oldest first: who typed what, the two devices, since when.
    struct StPassByWait_t {
        char     szFor[32];
        char     szText[301];
        char     szInput[32];
        char     szOutput[32];
        uint64_t ullSinceMs;
        uint64_t ullEntry;
    };
    std::vector<StPassByWait_t> m_vecPassBy;
    void WaitPassBy(const char* sender, const char* cmdText, const char* input, const char* output);
    void AnswerPassBy(size_t index, const char* result);
    int  FindPassBy(const char* input, const char* output) const;
    // Keeps a LOG or UNLOG record this port hands on; false when a LOG
    // cannot be kept (then it is refused, not handed on).
    bool KeepLogRequest(const StBuf_t* msg, uint32_t id, const uint8_t* payload, size_t len);
    void RefuseUnkeptLog(const StCmdHeader_t* rec, const uint8_t* payload);
};

#endif // ZOL_DEVICE_PORTCOMMAND_H
