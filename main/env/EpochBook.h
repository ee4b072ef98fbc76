// Bookkeeping around the epochs and messages of ZOLMain: locked-out
// satellites, epoch headers, latency, and the ageing of correction senders.
#ifndef ZOL_MAIN_ENV_EPOCHBOOK_H
#define ZOL_MAIN_ENV_EPOCHBOOK_H

struct StZolEnviroment_t;
class CZolDeviceBase;

void FilterLockoutObs(StZolEnviroment_t* env);
void PrepareEpochRecords(StZolEnviroment_t* env);
void HandleTimeout();
// Visibility table and record of the current epoch from the package's list.
void CheckSatVisibility();
// Ephemeris cells whose reference time is too far from the fine-time epoch
// lose their flag bytes (and so count as absent).
void AgeEphemerides(StZolEnviroment_t* env);
// Clears the per-epoch marks after a full module pass.
void ResetEpochState(CZolDeviceBase* device);
void SelectRTCMSender(CZolDeviceBase* device);

#endif // ZOL_MAIN_ENV_EPOCHBOOK_H
