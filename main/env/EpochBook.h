// Bookkeeping around the epochs and messages of ZOLMain: locked-out
// satellites, epoch headers, latency, and the ageing of correction senders.
#ifndef ZOL_MAIN_ENV_EPOCHBOOK_H
#define ZOL_MAIN_ENV_EPOCHBOOK_H

struct StZolEnviroment_t;
class CZolDeviceBase;

void FilterLockoutObs(StZolEnviroment_t* env);
void PrepareEpochRecords(StZolEnviroment_t* env);
void HandleTimeout();
void SelectRTCMSender(CZolDeviceBase* device);

#endif // ZOL_MAIN_ENV_EPOCHBOOK_H
