/*
 * Sets the order in which message fields lie on the wire, and supplies the number test and text
 * helpers that messages share. Fixed-size headers, records and station messages push their fields
 * into m_Layout; descriptor messages add theirs to m_ArrayLayout, which ties each text to the
 * counter ahead of it. The order of the calls sets the bit positions, so it must follow the wire
 * format. Constructors run these routines first, and decoding and encoding then work from the
 * result. For a 1104 body, Rtcm1104Blocks turns the frequency mask into the block count that
 * selects a record layout.
 */
#include "rtcm/rtcm3/RTCMMsgV31.h"

#include <string.h>

void CRTCMV31GPSHeader::Layout()
{
    // Starting from an empty layout lets Layout run again on the same object; otherwise the seven
    // fields would be pushed twice and make 128 bits instead of 64.
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_MsgNumber);
    m_Layout.Push(&m_StationID);
    m_Layout.Push(&m_EpochTime);
    m_Layout.Push(&m_SyncFlag);
    m_Layout.Push(&m_NumSats);
    m_Layout.Push(&m_SmoothIndicator);
    m_Layout.Push(&m_SmoothInterval);
}

void CRTCMV31GLOHeader::Layout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_MsgNumber);
    m_Layout.Push(&m_StationID);
    // Three bits shorter than the GPS epoch, so the sync flag starts at bit 51 here and at bit 54
    // there.
    m_Layout.Push(&m_EpochTime);
    m_Layout.Push(&m_SyncFlag);
    m_Layout.Push(&m_NumSats);
    m_Layout.Push(&m_SmoothIndicator);
    m_Layout.Push(&m_SmoothInterval);
}

void CRTCMV31BD2Header::Layout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_MsgNumber);
    m_Layout.Push(&m_StationID);
    m_Layout.Push(&m_EpochTime);
    m_Layout.Push(&m_SyncFlag);
    m_Layout.Push(&m_NumSats);
    m_Layout.Push(&m_SmoothIndicator);
    m_Layout.Push(&m_SmoothInterval);
    // Pushed last, at bits 64 to 66, so the fields before it sit where the GPS header has them.
    m_Layout.Push(&m_FreqMask);
}

void CRTCMMSGV31_1001_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
}

void CRTCMMSGV31_1002_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
    m_Layout.Push(&m_L1Amb);
    m_Layout.Push(&m_L1Cnr);
}

void CRTCMMSGV31_1003_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
    // This type has no m_L1Amb or m_L1Cnr, so the L2 part starts at bit 58 of the record; in 1004
    // it starts at bit 74.
    m_Layout.Push(&m_L2Code);
    m_Layout.Push(&m_L2PsrDiff);
    m_Layout.Push(&m_L2PhrPsr);
    m_Layout.Push(&m_L2Lock);
}

void CRTCMMSGV31_1004_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
    m_Layout.Push(&m_L1Amb);
    m_Layout.Push(&m_L1Cnr);
    m_Layout.Push(&m_L2Code);
    m_Layout.Push(&m_L2PsrDiff);
    m_Layout.Push(&m_L2PhrPsr);
    m_Layout.Push(&m_L2Lock);
    m_Layout.Push(&m_L2Cnr);
}

void CRTCMMSGV31_1009_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    // The channel comes between code and pseudorange, which moves m_L1Psr from bit 7 in the GPS
    // records to bit 12.
    m_Layout.Push(&m_FreqChannel);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
}

void CRTCMMSGV31_1010_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_FreqChannel);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
    m_Layout.Push(&m_L1Amb);
    m_Layout.Push(&m_L1Cnr);
}

void CRTCMMSGV31_1011_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_FreqChannel);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
    m_Layout.Push(&m_L2Code);
    m_Layout.Push(&m_L2PsrDiff);
    m_Layout.Push(&m_L2PhrPsr);
    m_Layout.Push(&m_L2Lock);
}

void CRTCMMSGV31_1012_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_L1Code);
    m_Layout.Push(&m_FreqChannel);
    m_Layout.Push(&m_L1Psr);
    m_Layout.Push(&m_L1PhrPsr);
    m_Layout.Push(&m_L1Lock);
    m_Layout.Push(&m_L1Amb);
    m_Layout.Push(&m_L1Cnr);
    m_Layout.Push(&m_L2Code);
    m_Layout.Push(&m_L2PsrDiff);
    m_Layout.Push(&m_L2PhrPsr);
    m_Layout.Push(&m_L2Lock);
    m_Layout.Push(&m_L2Cnr);
}

void CRTCMMSGV31_1104_Data_DecOne::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_Blk1Code);
    m_Layout.Push(&m_Blk1Psr);
    m_Layout.Push(&m_Blk1PhrPsr);
    m_Layout.Push(&m_Blk1Lock);
    m_Layout.Push(&m_Blk1Amb);
    m_Layout.Push(&m_Blk1Cnr);
}

void CRTCMMSGV31_1104_Data::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_Blk1Code);
    m_Layout.Push(&m_Blk1Psr);
    m_Layout.Push(&m_Blk1PhrPsr);
    m_Layout.Push(&m_Blk1Lock);
    m_Layout.Push(&m_Blk1Amb);
    m_Layout.Push(&m_Blk1Cnr);
    // After the 6-bit satellite and the first 69-bit block, this one starts at bit 75 and ends the
    // record at 144 bits.
    m_Layout.Push(&m_Blk2Code);
    m_Layout.Push(&m_Blk2Psr);
    m_Layout.Push(&m_Blk2PhrPsr);
    m_Layout.Push(&m_Blk2Lock);
    m_Layout.Push(&m_Blk2Amb);
    m_Layout.Push(&m_Blk2Cnr);
}

void CRTCMMSGV31_1104_Data_DecThree::BuildLayout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_SatID);
    m_Layout.Push(&m_Blk1Code);
    m_Layout.Push(&m_Blk1Psr);
    m_Layout.Push(&m_Blk1PhrPsr);
    m_Layout.Push(&m_Blk1Lock);
    m_Layout.Push(&m_Blk1Amb);
    m_Layout.Push(&m_Blk1Cnr);
    m_Layout.Push(&m_Blk2Code);
    m_Layout.Push(&m_Blk2Psr);
    m_Layout.Push(&m_Blk2PhrPsr);
    m_Layout.Push(&m_Blk2Lock);
    m_Layout.Push(&m_Blk2Amb);
    m_Layout.Push(&m_Blk2Cnr);
    m_Layout.Push(&m_Blk3Code);
    m_Layout.Push(&m_Blk3Psr);
    m_Layout.Push(&m_Blk3PhrPsr);
    m_Layout.Push(&m_Blk3Lock);
    m_Layout.Push(&m_Blk3Amb);
    m_Layout.Push(&m_Blk3Cnr);
}

void CRTCMMSGV31_1005::Layout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_MsgNumber);
    m_Layout.Push(&m_StationID);
    m_Layout.Push(&m_ItrfYear);
    m_Layout.Push(&m_GpsIndicator);
    m_Layout.Push(&m_GloIndicator);
    m_Layout.Push(&m_GalIndicator);
    m_Layout.Push(&m_RefStationIndicator);
    m_Layout.Push(&m_EcefX);
    // These two single bits sit at 72 and 73, between X and Y; dropping either would shift both
    // remaining coordinates.
    m_Layout.Push(&m_SingleOscillator);
    m_Layout.Push(&m_Reserved);
    m_Layout.Push(&m_EcefY);
    m_Layout.Push(&m_QuarterCycle);
    m_Layout.Push(&m_EcefZ);
}

void CRTCMMSGV31_1032::Layout()
{
    m_Layout = CRTCMDatainitializer();
    m_Layout.Push(&m_MsgNumber);
    m_Layout.Push(&m_StationID);
    m_Layout.Push(&m_PhysStationID);
    m_Layout.Push(&m_ItrfYear);
    m_Layout.Push(&m_EcefX);
    m_Layout.Push(&m_EcefY);
    m_Layout.Push(&m_EcefZ);
}
// The result is a count only: masks 3, 5 and 6 all give 2, so the mask is still needed to tell
// which frequencies the blocks belong to.
int Rtcm1104Blocks(unsigned int freqMask)
{
    int n = 0;
    // Each turn clears the lowest set bit: mask 6 goes 6, 4, 0 and gives 2. Bits above the low
    // three are dropped first, so 8 gives 0.
    for (unsigned int m = freqMask & 7u; m != 0; m &= m - 1) ++n;
    return n;
}

// ---- station and descriptor messages ----------------------------------------

namespace
{
// The number is the first 12 bits of a body, so this short read serves the station and descriptor
// types alike; a null payload matches nothing.
bool NumberAtStart(const unsigned char* payload, int number)
{
    if (payload == nullptr) return false;
    CRTCMUInt12 n;
    n.Decode(payload);
    return n.Value() == static_cast<uint64_t>(number);
}
} // namespace

bool CRTCMFixedMsg::IsThisMessage(const unsigned char* payload) { return NumberAtStart(payload, GetMsgNumber()); }

bool CRTCMDescriptorMsg::IsThisMessage(const unsigned char* payload)
{
    return NumberAtStart(payload, GetMsgNumber());
}

void CRTCMMSGV31_1007::Layout()
{
    m_ArrayLayout.Clear();
    m_ArrayLayout.Add(&m_MsgNumber, nullptr);
    m_ArrayLayout.Add(&m_StationID, nullptr);
    m_ArrayLayout.Add(&m_AntDescCount, nullptr);
    // The counter goes in ahead of its characters because it decides how many the body holds and
    // where the next field begins: 20 characters put the setup ID at bit 192.
    m_ArrayLayout.Add(&m_AntDesc[0], &m_AntDescCount, TEXT);
    m_ArrayLayout.Add(&m_AntSetupID, nullptr);
}

void CRTCMMSGV31_1008::Layout()
{
    m_ArrayLayout.Clear();
    m_ArrayLayout.Add(&m_MsgNumber, nullptr);
    m_ArrayLayout.Add(&m_StationID, nullptr);
    m_ArrayLayout.Add(&m_AntDescCount, nullptr);
    m_ArrayLayout.Add(&m_AntDesc[0], &m_AntDescCount, TEXT);
    m_ArrayLayout.Add(&m_AntSetupID, nullptr);
    m_ArrayLayout.Add(&m_AntSerialCount, nullptr);
    m_ArrayLayout.Add(&m_AntSerial[0], &m_AntSerialCount, TEXT);
}

void CRTCMMSGV31_1033::Layout()
{
    m_ArrayLayout.Clear();
    m_ArrayLayout.Add(&m_MsgNumber, nullptr);
    m_ArrayLayout.Add(&m_StationID, nullptr);
    m_ArrayLayout.Add(&m_AntDescCount, nullptr);
    m_ArrayLayout.Add(&m_AntDesc[0], &m_AntDescCount, TEXT);
    m_ArrayLayout.Add(&m_AntSetupID, nullptr);
    m_ArrayLayout.Add(&m_AntSerialCount, nullptr);
    m_ArrayLayout.Add(&m_AntSerial[0], &m_AntSerialCount, TEXT);
    m_ArrayLayout.Add(&m_RcvTypeCount, nullptr);
    m_ArrayLayout.Add(&m_RcvType[0], &m_RcvTypeCount, TEXT);
    m_ArrayLayout.Add(&m_RcvFirmwareCount, nullptr);
    m_ArrayLayout.Add(&m_RcvFirmware[0], &m_RcvFirmwareCount, TEXT);
    m_ArrayLayout.Add(&m_RcvSerialCount, nullptr);
    m_ArrayLayout.Add(&m_RcvSerial[0], &m_RcvSerialCount, TEXT);
}

int RtcmTextOf(const CRTCMUInt8* chars, const CRTCMBit& count, int capacity, char* out, int size)
{
    if (out == nullptr || size <= 0) return 0;
    // Written before the chars check, so null chars still leave the caller an empty string.
    out[0] = '\0';
    if (chars == nullptr) return 0;
    uint64_t n = count.Value();
    // Both cuts are made in 64 bits, before narrowing: a count of 255 with capacity 31 and size 16
    // becomes 31, then 15, which leaves a byte for the terminator.
    if (n > static_cast<uint64_t>(capacity)) n = static_cast<uint64_t>(capacity);
    if (n > static_cast<uint64_t>(size - 1)) n = static_cast<uint64_t>(size - 1);
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<char>(chars[i].Value());
    out[n] = '\0';
    return static_cast<int>(n);
}

int RtcmSetText(CRTCMUInt8* chars, CRTCMBit& count, int capacity, const char* text)
{
    if (chars == nullptr) return 0;
    int n = 0;
    // A null text is stored like an empty one, with count 0, whereas null chars return above with
    // the count untouched.
    if (text != nullptr)
        while (n < capacity && text[n] != '\0') {
            // The cast keeps bytes from 0x80 up positive; where char is signed, 0xE9 would
            // otherwise widen to a huge unsigned value.
            chars[n].SetValue(static_cast<unsigned char>(text[n]));
            ++n;
        }
    // Set from the number really stored, so it stays within the capacity; characters past it keep
    // their old values.
    count.SetValue(static_cast<uint64_t>(n));
    return n;
}
