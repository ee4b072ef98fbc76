// What a correction decoder tells its owner: a base epoch is ready in the
// shared reference-station epoch (or corrections changed), and the station
// moved so that approximate ranges must be rebuilt.
#ifndef RTCM_ENCODE_CODEC_BASEEPOCHOUTPUT_H
#define RTCM_ENCODE_CODEC_BASEEPOCHOUTPUT_H

class CBaseEpochOutput {
public:
    virtual ~CBaseEpochOutput() = default;
    virtual void OnEpochComplete() = 0;
    virtual void ResetApproxRanges() {}
};

#endif
