// Baseband package intake: the two passes that turn one baseband package
// (the bytes after the 8-byte preamble of a kind-8 message) into the package
// record StBBPackage_t, the observation epoch of its antenna stream, the raw
// navigation-frame records and the navigation-data stores; and the
// half-epoch package that yields an epoch 25 ms after the received one.
//
// Everything the intake reads or fills in the environment is named in
// StBBIntakeContext_t; what it asks of the rest of the program (log
// registry, bus, debug loggers, version bookkeeping) goes through
// IBBIntakeHost. The main device wires both once at start-up:
//
//   ctx.pstEpochAnt1..3  the three StRangeEpoch_t of the antenna streams
//   ctx.pstNav           the environment's StBBNavStores_t
//   ctx.pstRecords       the environment's StBBEnvRecords_t
//   ctx.pstDebugText     the BBDebugMsg buffer (length word and 61440 bytes)
//   ctx.piLeapSeconds    &iLeapSeconds (written from each observation message)
//   ctx.pstSignalMask    the 196-byte signal-mask record
//   ctx.pstVisTable      the 223-entry satellite-visibility table
//   ctx.piDualAntennaMode, ctx.piCurrentBBPeriod, ctx.pucSystemRecord (idle
//                        percentage in byte 0), ctx.pstHeaderTemplate
//   ctx.pstMsgList, ctx.pstShiftCache   workspace reused for every package
//   host.MarkLogChanged(id)   -> LogRequestTable::SetOnChangedById(id, 1)
//   host.GetMinPeriod()       -> LogRequestTable::GetMinPeriod()
//   host.SendPpsMessage(m, n) -> CComm::Send of the 160-byte kind-38 message
//                                to "ZOLMain" (bus type 1)
//   host.SetBBVersion(v)      -> CLogTriggerTimer::SetBBVersion
//   host.HandleDebugMessage   -> DebugInfoBufferHandleMessage on both buffers
//
// The intake runs on the main loop's thread only and allocates nothing.
#ifndef MAIN_BB_BBINTAKE_H
#define MAIN_BB_BBINTAKE_H

#include <cstdint>

#include "main/base/bb/BBRecords.h"
#include "main/bb/BBStores.h"
#include "main/bb/SignalMask.h"
#include "common/device/Oem4Header.h"
#include "common/util/RepeatedLine.h"

// What the intake asks of the rest of the program.
class IBBIntakeHost {
public:
    // Mark a log's data as changed (ONCHANGED subscriptions fire).
    virtual void MarkLogChanged(uint32_t uiMsgId) = 0;
    // The registry's common output period in ms (25 enables half epochs).
    virtual int GetMinPeriod() = 0;
    // Send a complete bus message (StBuf_t header and body) to "ZOLMain".
    virtual void SendPpsMessage(const uint8_t* pucMsg, uint32_t uiSize) = 0;
    // A new baseband version block arrived.
    virtual void SetBBVersion(const StBBVersionBlock_t& stVersion) = 0;
    // A baseband debug message (types 43, 146, 147): uiSize bytes from its
    // first header byte, never more than the package holds.
    virtual void HandleDebugMessage(const uint8_t* pucMsg, uint32_t uiSize) = 0;

protected:
    ~IBBIntakeHost() = default;
};

// Baseband debug-message text (data of the log BBDebugMsg).
constexpr uint32_t BB_DEBUG_TEXT_SIZE = 61440;
struct StBBDebugText_t {
    uint32_t uiLen;
    char acText[BB_DEBUG_TEXT_SIZE];
};

struct StBBIntakeContext_t {
    // written
    StRangeEpoch_t* pstEpochAnt1 = nullptr;     // first antenna: the current epoch
    StRangeEpoch_t* pstEpochAnt2 = nullptr;
    StRangeEpoch_t* pstEpochAnt3 = nullptr;
    StBBNavStores_t* pstNav = nullptr;
    StBBEnvRecords_t* pstRecords = nullptr;
    StBBDebugText_t* pstDebugText = nullptr;
    int* piLeapSeconds = nullptr;
    // read
    const StSignalMask_t* pstSignalMask = nullptr;
    const StSatVisTableEntry_t* pstVisTable = nullptr;
    const int* piDualAntennaMode = nullptr;
    const int* piCurrentBBPeriod = nullptr;
    const uint8_t* pucSystemRecord = nullptr;   // 36-byte system record
    const OEM4_BINARY_HEADER* pstHeaderTemplate = nullptr;
    IBBIntakeHost* pHost = nullptr;
    // workspace
    StBBMsgList_t* pstMsgList = nullptr;
    StBBShiftCache_t* pstShiftCache = nullptr;
    // the system-log line of a signal without code or phase, kept from
    // package to package (none: said with every package that has one)
    RepeatedLine* pstZeroRangeLine = nullptr;
    // the lines of navigation data of another time left out (ephemerides;
    // ionosphere and UTC sets)
    RepeatedLine* pstOtherTimeLine = nullptr;
    RepeatedLine* pstOtherTimeIonoLine = nullptr;
    // the line of ephemerides left out for a clock reference too far from
    // their ephemeris reference
    RepeatedLine* pstClockRefLine = nullptr;
};

// ---- package intake ------------------------------------------------------------

// Both passes. 2 when the package, the record or the context is missing or
// the length is below 1; 1 when the first pass rejected the package; else 0.
// The caller clears the completion bitmap, the message count, the
// visibility list, the current epoch header, the first 48 bytes of the
// record and the half-epoch length before each package.
int ProcessBBPackage(const uint8_t* pucPkg, int iLength, StBBPackage_t* pstRecord,
                     StBBHalfEpoch_t* pstHalf, StBBIntakeContext_t* pstCtx);

// First pass: lists the per-epoch messages, writes the broadcast data into
// the stores, builds the half-epoch package. 2 on a missing argument or a
// length below 1; 1 when the package is too large or its header is cut;
// else 0.
int ParseBBPackage(const uint8_t* pucPkg, int iLength, StBBMsgList_t* pstList,
                   StBBHalfEpoch_t* pstHalf, StBBIntakeContext_t* pstCtx);

// Moves one observation forward by half a 50 ms epoch. 1 and the shifted
// entry in pstOut; -1 (pstOut untouched) unless the period is 50, the
// satellite number is at most 197 and the signal has a carrier (index 0-14).
int HalfEpochShiftObs(const StRangeObs_t* pstObs, StRangeObs_t* pstOut, int iPeriod_ms,
                      StBBShiftCache_t* pstCache);

// Appends text to the BBDebugMsg buffer; what does not fit is dropped and
// the length becomes 61440.
void AppendBBDebugText(StBBDebugText_t* pstBuffer, const char* pcText, int iLength);

// ---- per-epoch records -----------------------------------------------------------

// Writes message identifier, header length and message length of a 28-byte
// binary log header for the frame and observation messages (19, 26, 27, 28,
// 29, 96, 106, 159, 160); other identifiers leave it untouched. 2 for a
// missing argument, else 0.
int SetRawFrameLogHeader(void* pvHeader, const StBBMsgHeader_t* pstMsg);

// Week and milliseconds (bytes 14-19 of the output header) from a message
// time. 1 (the six bytes zeroed) for an invalid time, 2 for a missing
// argument, else 0.
int GloTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader, int iLeapSeconds);
int GalTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader);
int BdsTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader);
int GpsFrameTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader);

// Appends the flagged entries of a visibility message (slot body of 20-byte
// entries) to the list, from iStart. 0; 1 when the count is outside 1-32 or
// the list is full; 2 when a satellite number is 224 or more.
int AppendSatVisibility(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StSatVisList_t* pstList,
                        int iStart);

// Ionosphere members of the package record from a message body.
int CopyIonoSet10(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoSet10_t* pstSet);
int CopyIonoUtcSet(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoUtcRecord_t* pstRecord);

// Builds the 160-byte kind-38 message from a baseband PPS message (first 104
// bytes of the message) and hands it to the host. 0.
int ForwardBBPpsMsg(const uint8_t* pucMsg, uint32_t uiMsgLen, const OEM4_BINARY_HEADER* pstTemplate,
                    IBBIntakeHost* pHost);

// ---- raw navigation frames -------------------------------------------------------

// GPS subframe entry (48 bytes) into a record body and, for subframes 1-3
// with bWithStore, into the subframe store. 2 when the PRN is outside 1-32.
int StoreGpsSubframe(const uint8_t* pucEntry, StRawGpsSubframeRec_t* pstRecord, int iWithData,
                     StBBNavStores_t* pstNav);
// BDS D1/D2 subframe entry into its store cell. 2 when the satellite number
// is outside 161-223 (the raw number goes into the index field).
int StoreBd2Subframe(const uint8_t* pucEntry, StBd2SubframeCell_t* pstCell);
// BDS-3 frame entry (120 bytes) into a record body and its time. 2 for a
// satellite outside 161-223 or a frame type other than 2 and 18.
int StoreBd3Frame(const uint8_t* pucEntry, StRawBd3FrameRec_t* pstRecord);

int CollectGloStrings(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StRawGloGroup_t* pstGroup,
                      int iLeapSeconds);
int CollectGalPages(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StRawGalGroup_t* pstGroup,
                    int iLeapSeconds);
int CollectSbasFrames(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StRawSbasGroup_t* pstGroup,
                      int iLeapSeconds);

// ---- navigation-data stores --------------------------------------------------------

// Ephemeris cell updates (record as delivered after the entry's satellite
// word): compare, mark changed / acknowledged, set present and updated, copy.
void StoreGpsEphem(StGpsEphCell_t* pstCell, const uint8_t* pucRecord);
void StoreGpsCnavEphem(StGpsCnavEphCell_t* pstCell, const uint8_t* pucRecord);
void StoreGloEphem(StGloEphCell_t* pstCell, const uint8_t* pucRecord);
void StoreBd2Ephem(StBdsEphCell_t* pstCell, const uint8_t* pucRecord);
void StoreGalEphem(StGalEphCell_t* pstCell, const uint8_t* pucRecord);
void StoreQzssEphem(StQzssEphCell_t* pstCell, const uint8_t* pucRecord);
// iCommon: the common BDS-3 store, whose uSource records the origin
// (message 158 B2a -> 1, 104 B1C -> 0).
void StoreBd3Ephem(StBds3EphCell_t* pstCell, const uint8_t* pucRecord, int iMsgId, int iCommon);

// A UTC reference week (a full week) beyond the reach of the receiver's
// week: the set is of another time. A week below 1024 is not judged.
bool IonoUtcRefWeekFar(unsigned uiRefWeek, unsigned uiWeek);

// Ionosphere and UTC records from a 64-byte (36, 37) or 76-byte (105) body;
// uiWeek/uiMs is the time stored after the record. 2 for a missing
// argument, else 0.
int UpdateGpsIonoUtc(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoUtcRecord_t* pstRecord,
                     uint16_t usWeek, uint32_t uiMs);
int UpdateBdsIonoUtc(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoUtcRecord_t* pstRecord,
                     uint16_t usWeek, uint32_t uiMs);
int UpdateIonoUtcSet(const uint8_t* pucBody, uint32_t uiBodyLen, StBdsExtraIonoUtc_t* pstRecord);

// SBAS store cell of a satellite number: 0-26, or -1 when it has none.
int SbasStoreCell(uint32_t uiSat);

#endif
