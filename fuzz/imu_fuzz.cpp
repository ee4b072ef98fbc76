// Arbitrary bytes through the IMU decoders. The input is cut into records:
// one length byte, then that many bytes (fewer at the end). Each record goes
// whole to the BMI055 decoder as a raw packet; records of 24 bytes or more
// also feed the ADIS16xxx decoder six 32-bit values. A record whose length
// byte is 0 asks both decoders for a frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engines/relative/imu/ImuMeas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CL_IMUMEAS_BMI055 bmi;
    static CL_IMUMEAS_ADI16X adi;
    bmi.Reset();
    adi.Reset();
    bmi.SetDebugOutput(1);
    adi.SetDebugOutput(1);
    if (size > 0) adi.SetMode(1 + data[0] % 2, data[0] / 2);

    size_t pos = 0;
    uint32_t frame = 0;
    while (pos < size) {
        const size_t want = data[pos++];
        const size_t have = size - pos < want ? size - pos : want;
        if (want == 0) {
            StBmi055ImuFrame_t f;
            StAdiImuFrame_t g;
            bmi.BuildImuFrame(frame, static_cast<int32_t>(frame * 10), &f);
            adi.BuildImuFrame(static_cast<int32_t>(frame * 10), &g);
            ++frame;
            continue;
        }
        bmi.InputRawPacket(data + pos, static_cast<uint32_t>(have));
        if (have >= 24) {
            int32_t s[6];
            std::memcpy(s, data + pos, sizeof(s));
            adi.AddRawSample(s, static_cast<double>(frame));
        }
        pos += have;
        uint32_t len = 0;
        bmi.TakeDebugText(&len);
        adi.TakeDebugText(&len);
    }
    return 0;
}
