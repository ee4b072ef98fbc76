// What reaches a port device from the bus: command records (kind 0, routed
// by identifier, with the port's own actions and the customer provisioning
// steps) and command texts (kind 1, parsed and answered), through the port's
// command handling with a host that only counts. First byte: which.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/device/PortCommand.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CommandParser.h"

namespace {

class QuietHost : public CPortCommandHost {
public:
    const char* PortName() const override { return "COM1"; }
    int SendMsg(const char*, ECommType_t, const char* data, unsigned long size) override { return Check(data, size); }
    int SendRTMsg(const char*, ECommType_t, const char* data, unsigned long size) override { return Check(data, size); }
    int BroadCast(ECommType_t, char* data, unsigned long size) override { return Check(data, size); }
    int SendResponseStr(const char*, const char* text, int length) override
    {
        if (length < 0 || length > 460) __builtin_trap();
        return Check(text, static_cast<unsigned long>(length));
    }
    int SendCommData_USRSTR(const char* text, const char*) override { return Check(text, strlen(text)); }
    int IsOnBus(const char* device) override { return device[0] != '\0' && device[0] != 'X' ? 1 : 0; }
    int WriteDevice(const char* data, int length) override { return Check(data, static_cast<unsigned long>(length)); }
    int SaveSetting(const char*, const char* text, int length) override
    {
        return Check(text, static_cast<unsigned long>(length));
    }
    int SetInterfaceMode(StBuf_t*) override { return 0; }
    void RequestExit() override {}
    void ClearSettings() override {}
    void SleepMs(int) override {}

private:
    // Every byte handed over must be readable.
    static int Check(const void* data, unsigned long size)
    {
        const volatile uint8_t* p = static_cast<const uint8_t*>(data);
        uint8_t x = 0;
        for (unsigned long i = 0; i < size; ++i) x ^= p[i];
        (void)x;
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHost* host = new QuietHost;
    static CPortCommand* cmd = new CPortCommand(host);
    static CCommandParser* parser = [] {
        auto* p = new CCommandParser;
        p->Initialize("", "COM1");
        return p;
    }();
    if (size == 0 || size > 8192) return 0;
    const uint8_t sel = data[0];
    const uint8_t* body = data + 1;
    const size_t len = size - 1;
    if (sel % 3 == 2) {
        // A provisioning payload on its own, at a time the input chooses.
        const char* ack = nullptr;
        cmd->Provision().Handle(body, len, 1000ull * sel, &ack);
        if (ack != nullptr) {
            volatile size_t n = strlen(ack);  // a terminated text
            (void)n;
        }
        cmd->OnBusPass(1000ull * sel + 500);
        return 0;
    }
    // The message as it arrives: a 52-byte header with the true size, then
    // the bytes.
    std::vector<uint8_t> msg(ZOL_BUF_HEADER_SIZE + len);
    StBuf_t head;
    memset(&head, 0, sizeof(head));
    head.uiSize = static_cast<uint32_t>(msg.size());
    head.uiType = sel % 3 == 0 ? ECommDataTyp_USRCMD : ECommDataTyp_USRSTR;
    head.uiSeq = (sel & 0x80) ? 1 : 0;
    memcpy(head.szDevName, "PEER", 4);
    memcpy(msg.data(), &head, sizeof(head));
    if (len > 0) memcpy(msg.data() + ZOL_BUF_HEADER_SIZE, body, len);
    StBuf_t* m = reinterpret_cast<StBuf_t*>(msg.data());
    if (head.uiType == ECommDataTyp_USRCMD)
        cmd->HandleRecord(m);
    else
        cmd->HandleText(*parser, m);
    return 0;
}
