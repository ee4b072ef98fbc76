// The six framers of a port's byte stream.
#ifndef ZOL_FRAMER_SENTENCE_H
#define ZOL_FRAMER_SENTENCE_H

#include "common/framer/RecModule.h"

// RTCM 3: 0xD3, 6 reserved zero bits, 10-bit length, payload, CRC-24Q.
class CSentence_RTCM30 : public CRecModule {
public:
    CSentence_RTCM30();
    ~CSentence_RTCM30() override;
    int InitBuf(char* buffer, int length) override;
    int GetDataFromBuf(char* out, int* a, int* b) override;
    int HasData() override;
    // Mode 1: the message number is taken 13 bits wide (shifted by 3).
    int SetMode(int mode) override;
    int GetMode() const { return m_iMode; }
    int FoundStart() const override { return m_iReady ? m_iStart : -1; }

private:
    int m_iMode;
    int m_iStart;   // offset of the header found, -1 when none
    int m_iPayload; // its payload length
    int m_iReady;   // the frame at m_iStart passed its check
    int m_iMsgNum;
};

// RTCM 2.3: 30-bit words carried six bits per byte (bytes 01xxxxxx, least
// significant bit first), each word with six parity bits.
class CSentence_RTCM23 : public CRecModule {
public:
    CSentence_RTCM23();
    ~CSentence_RTCM23() override;
    int InitBuf(char* buffer, int length) override;
    int GetDataFromBuf(char* out, int* a, int* b) override;
    int HasData() override;
    int SetMode(int mode) override;
    int FoundStart() const override { return m_iReady ? m_iSyncBit / 6 : -1; }

    enum { MAX_WORDS = 33 }; // 2 header words + a 5-bit frame length

    // Checks one word: `word` holds D29* and D30* of the previous word in bits
    // 31 and 30 and the 30 bits D1..D30 below. 1 and the 24 data bits
    // (complemented back when D30* is set) when the parity holds, else 0.
    static int DecodeWord(uint32_t word, uint32_t* data);
    // The six parity bits D25..D30 (D25 in bit 5) of the 24 source data bits
    // (D1 in bit 23, before any complementing) after a word that ended with
    // D29*, D30* (each 0 or 1).
    static uint32_t ParityBits(uint32_t data, uint32_t d29Star, uint32_t d30Star);

private:
    void ResetWords();
    int  FeedByte(unsigned char byte); // 1 when a frame became complete

    int      m_iHunting;     // 1 while looking for a preamble
    uint32_t m_uiReg;        // last bits received, newest in bit 0
    int      m_iRegBits;     // bits shifted into m_uiReg since the last reset
    int      m_iWordBits;    // bits of the word being collected
    int      m_iWords;       // words of the frame collected
    int      m_iFrameWords;  // 2 + N once the second word is in, else 0
    int      m_iSyncBit;     // bit offset (byte * 6 + bit) where the frame's first word began
    int      m_iNoSyncBefore; // no preamble is taken that begins before this bit offset
    int      m_iEnd;         // offset just past the complete frame
    int      m_iReady;
    uint32_t m_auiData[MAX_WORDS];
};

// CMR: 0x02, status 0x00, type, length L, L data bytes, checksum, 0x03.
class CSentence_CMR : public CRecModule {
public:
    CSentence_CMR();
    ~CSentence_CMR() override;
    int InitBuf(char* buffer, int length) override;
    int GetDataFromBuf(char* out, int* a, int* b) override;
    int HasData() override;
    int SetMode(int mode) override;
    int FoundStart() const override { return m_iReady ? m_iStart : -1; }

private:
    int m_iStart;
    int m_iDataLen;
    int m_iReady;
};

// Odometer records: 0xAA 0x44 0xB1, type, u16 length, 2 bytes, payload,
// CRC-32.
class CSentence_ODOMETER : public CRecModule {
public:
    CSentence_ODOMETER();
    ~CSentence_ODOMETER() override;
    int InitBuf(char* buffer, int length) override;
    int GetDataFromBuf(char* out, int* a, int* b) override;
    int HasData() override;
    int SetMode(int mode) override;
    int FoundStart() const override { return m_iReady ? m_iStart : -1; }

    enum { HEADER = 8, MAX_PAYLOAD = 32, TYPE1_PAYLOAD = 12 };

private:
    int m_iStart;
    int m_iPayload;
    int m_iReady;
};

// Shared line handling of the two command-text framers.
class CSentenceText : public CRecModule {
public:
    CSentenceText(int type, const char* name, int minLength, int maxLength);
    int InitBuf(char* buffer, int length) override;
    int GetDataFromBuf(char* out, int* a, int* b) override;
    int IsText() const override { return 1; }
    int FoundEnd() const override { return m_iResult != -2 ? m_iEnd : -1; }
    // While a binary stream flows on the port, a command may follow a whole
    // checked binary frame on one "line": the framer then looks for a command
    // word right behind such a frame. A line holding any other byte no
    // command holds is refused whole, stream or not.
    void SetResync(int on) { m_iResync = on; }
    // The buffer lost bytes in front of its first line: that line is the
    // tail of one too long to keep, and is refused as too long.
    void SetCutHead(int on) { m_iCutHead = on; }
    // In automatic detection the "$" sentence framer stands beside the
    // command-line framer, which then leaves "$...*hh" lines to it.
    void SetSentencesElsewhere(int on) { m_iSentencesElsewhere = on; }

protected:
    // A line ends with CR LF or with LF alone (what most terminals send);
    // both are handed on as CR LF.
    // Offset of the LF of the line break at or after `from`, -1 when none.
    int NextLineFeed(int from) const;
    // Start of the line break whose LF is at `lf` (its CR, if it has one at
    // or after `lineStart`).
    int BreakStart(int lf, int lineStart) const;
    // True when only line breaks lie in front of `offset`.
    bool OnlyBreaksBefore(int offset) const;
    // True when the text from `from` up to `to` holds only spaces.
    bool IsBlank(int from, int to) const;
    // Notes the text found and the answer for it (too long when the text
    // exceeds the maximum length).
    int Take(int start, int textEnd, int lineEnd, int result);

    int m_iLineEnd;  // offset after the line break of the previous line
    int m_iStart;    // start of the found text
    int m_iTextEnd;  // end of the found text (its line break not counted)
    int m_iEnd;      // offset after its line break
    int m_iResult;  // -2 nothing found; else the answer for the found text
    int m_iSkipDollar;
    int m_iResync;
    int m_iCutHead;
    int m_iSentencesElsewhere;
};

// Command lines of letters, digits and a few signs, ended by CR LF or LF.
class CSentence_VMRCMD : public CSentenceText {
public:
    CSentence_VMRCMD();
    ~CSentence_VMRCMD() override;
    int HasData() override;
    int SetMode(int mode) override;
    static int IsAllowed(unsigned char c);
};

// "$" sentences with a two-digit checksum after '*', ended by CR LF or LF.
class CSentence_NEMACMD : public CSentenceText {
public:
    CSentence_NEMACMD();
    ~CSentence_NEMACMD() override;
    int HasData() override;
    int SetMode(int mode) override;
    static int IsAllowed(unsigned char c);
};

#endif // ZOL_FRAMER_SENTENCE_H
