// Handlers of the correction encoder module's logs: each turns a due request
// into the frames of its log through the writers of the three encoders.
#ifndef ZOL_MAIN_RTCMENC_CORRECTIONLOGHANDLERS_H
#define ZOL_MAIN_RTCMENC_CORRECTIONLOGHANDLERS_H

#include "main/base/registry/LogRequestTable.h"

// The output slot (0-20) of the RTCM 2.3 and CMR writers for a port address:
// COM1-3 (1-3) slots 0-2, NCOM1-10 (25-34) slots 3-12, ICOM1-8 (4-11) slots
// 13-20, so that no two of these ports share a parity chain or a sequence
// counter; any other address shares slot 0.
int CorrectionOutputSlot(unsigned portAddr);

// 0 handled (the output length grew by what was written), 2 bad argument.
int Rtcm3LogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t* entry);
int Rtcm23LogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                     const StLogTypeEntry_t* entry);
int CmrLogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry);
int Rtcmv32LogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                      const StLogTypeEntry_t* entry);

// The binary GLONASS ephemeris records of RTCM1020B; the output length
// becomes what was written.
int Rtcm1020bLogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                        const StLogTypeEntry_t* entry);

#endif // ZOL_MAIN_RTCMENC_CORRECTIONLOGHANDLERS_H
