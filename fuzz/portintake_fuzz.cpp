// What a client sends to a port, above the framers: the bytes as the reader
// thread takes them from the connection (in reads of a size the input
// chooses), passed through to a PASSBY destination when one is set, framed
// in the receive mode the input chooses, and every frame handled as the
// port handles it: command lines and sentences handed on, correction frames
// and odometer records sent to ZOLMain, refused lines answered on the port.
// No bus: the sends fail the way they fail when the peer is gone, and the
// port goes on with what is left in its buffer at the next read. Every
// answer written to the client must lie within its length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/device/ZolDeviceIO.h"

namespace {

const uint32_t kRxModes[] = {EIfMode_Automatic, EIfMode_Velmaro, EIfMode_Rtcm,       EIfMode_Cmr,
                             EIfMode_Rtcmv3,    EIfMode_Rtcmv3Mode1, EIfMode_None, EIfMode_Rtcm18};

class FuzzPort : public CZolDeviceIO {
public:
    FuzzPort() { memcpy(m_szDevName, "COM1", 5); }

    void Start(uint32_t rxMode, size_t step, const uint8_t* data, size_t size)
    {
        SelectFramer(rxMode);
        m_uiRxMode = rxMode;
        m_pData = data;
        m_uSize = size;
        m_uPos = 0;
        m_uStep = step;
    }
    bool More() const { return m_uPos < m_uSize; }
    // The PASSBY destination as the PASSBY command leaves it.
    void PassBy(bool on)
    {
        memset(&m_stPassBy, 0, sizeof(m_stPassBy));
        if (on) memcpy(m_stPassBy.szDevName, "COM2", 5);
    }

    int ReadPHYDevice(char* buffer, int size) override
    {
        size_t n = m_uSize - m_uPos;
        if (n > m_uStep) n = m_uStep;
        if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
        memcpy(buffer, m_pData + m_uPos, n);
        m_uPos += n;
        return static_cast<int>(n);
    }
    int WritePHYDevice(char const* data, int length) override
    {
        if (length < 0) __builtin_trap();
        const volatile char* p = data;
        char x = 0;
        for (int i = 0; i < length; ++i) x ^= p[i];
        (void)x;
        return length;
    }
    int ProcessMsg(StBuf_t*) override { return 0; }
    // The bus thread's part: the lines queued are run and answered.
    void Serve() { ServeLines(); }
    bool Full() const { return m_clLines.IsFull(); }

private:
    const uint8_t* m_pData = nullptr;
    size_t m_uSize = 0;
    size_t m_uPos = 0;
    size_t m_uStep = 1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536) return 0;
    static FuzzPort* port = new FuzzPort;
    static uint64_t conn = 0;
    // A new client starts with an empty buffer.
    port->InputFrom(++conn);
    port->PassBy((data[0] & 0x80) != 0);
    port->Start(kRxModes[(data[0] & 0x7f) % (sizeof(kRxModes) / sizeof(kRxModes[0]))], 1 + data[1] * 8u, data + 2,
                size - 2);
    // A queue kept full (a save waiting for its word holds the lines) ends
    // the input: the reader would wait for room.
    while (port->More() && !port->Full()) {
        port->IODataHandle();
        port->Serve();
    }
    // What stays in the buffer after a refused send is handled at the next
    // pass; a pass that sends nothing ends it.
    char none[1] = {0};
    for (int i = 0; i < 1000 && port->IODataHandle(none, 0) != 0; ++i) port->Serve();
    port->Serve();
    if (port->GetFramerSet().GetDataLength() > ZOL_CPBUF_MAX_DATA) __builtin_trap();
    return 0;
}
