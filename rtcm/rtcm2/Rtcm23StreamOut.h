// RTCM 2.3 output stream per port: message payloads (24 data bits per word)
// become 30-bit words with parity, each carried as five bytes of the form
// 01xxxxxx (six bits, first bit in bit 0). The parity chain (D29*, D30* of
// the last word) belongs to the port and runs across messages and epochs.
#ifndef ZOL_RTCM_RTCM2_RTCM23STREAMOUT_H
#define ZOL_RTCM_RTCM2_RTCM23STREAMOUT_H

#include <cstddef>
#include <cstdint>

class CRTCMV23StreamOut {
public:
    enum { PORTS = 21, PORT_BYTES = 2048 };

    CRTCMV23StreamOut();
    virtual ~CRTCMV23StreamOut() = default;

    // Packs one message payload of n bytes behind the port's bytes. Nothing
    // happens for n = 0, a bad port, a port holding 2048 bytes or more, or a
    // message whose packed size does not fit behind them (dropped whole).
    // Returns the bytes added.
    int Append(const uint8_t* payload, int n, int port);
    // Five output bytes of one word (3 payload bytes); updates the state
    // (bit 1 D29*, bit 0 D30*).
    static void PackWord(const uint8_t data[3], uint8_t* state, uint8_t out[5]);
    // Moves up to `length` bytes of the port into dest; the rest stays, in
    // order. Returns the count moved.
    int Read(uint8_t* dest, int length, int port);
    // Re-chains packed words (five bytes each) made behind the state `from`
    // so that they follow a stream whose last word left the state `to`: the
    // data bits stay, complement and parity follow the new chain. A message
    // held back and sent later, or after another port's output, stays
    // readable this way. Bytes after the last whole word are left alone.
    // Returns the state after the last word (`to` for no whole word).
    static uint8_t Rechain(uint8_t* bytes, int n, uint8_t from, uint8_t to);

    int Fill(int port) const { return ValidPort(port) ? m_aiFill[port] : 0; }
    uint8_t State(int port) const { return ValidPort(port) ? m_aucState[port] : 0; }

private:
    static bool ValidPort(int port) { return port >= 0 && port < PORTS; }

    uint8_t m_aaucBuf[PORTS][PORT_BYTES];
    int32_t m_aiFill[PORTS];
    uint8_t m_aucState[PORTS];
};

#endif
