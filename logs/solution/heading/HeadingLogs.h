// Heading, baseline and Newstar logs: HEADING and HEADING2 (heading and
// pitch of the baseline between the two antennas), ALIGNBSLNXYZ and
// ALIGNBSLNENU (the baseline vector), ALIGNDOP (DOPs of the heading
// solution) and NEWSTAR (best position, velocity and heading in 42 bytes).
//
// The binary handlers take a ready image (header and body) out of the
// heading modules' records, stamp identifier, type 0, body length and port
// address and append the CRC-32; the ASCII handlers print the same image.
// Records: HEADING and NEWSTAR take the BD2 heading record
// (StHeadingRecord_t, 77 bytes); the others the heading output record
// (StHeadingOutput_t, 656 bytes). NEWSTAR also reads the BestResult
// module's record.
//
// Results: 0 written; 1 nothing to send (record missing or shorter than its
// kind, an image the module has not filled, or for NEWSTAR no epoch in the
// BestResult record); 2 on a bad argument (NEWSTAR also for a missing or
// short record).
#ifndef ZOL_LOGS_HEADING_HEADINGLOGS_H
#define ZOL_LOGS_HEADING_HEADINGLOGS_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

struct StBestSolution_t;

// Message identifiers.
#define ZOL_LOG_HEADINGB 971
#define ZOL_LOG_HEADINGA 11529
#define ZOL_LOG_HEADING2B 1335
#define ZOL_LOG_HEADING2A 11530
#define ZOL_LOG_ALIGNBSLNXYZB 1314
#define ZOL_LOG_ALIGNBSLNXYZA 11526
#define ZOL_LOG_ALIGNBSLNENUB 1315
#define ZOL_LOG_ALIGNBSLNENUA 11527
#define ZOL_LOG_ALIGNDOPB 1332
#define ZOL_LOG_ALIGNDOPA 11528
#define ZOL_LOG_NEWSTARB 2107
#define ZOL_LOG_NEWSTARA 11551
#define ZOL_NEWSTAR_BODY_SIZE 42
#define ZOL_NEWSTAR_NO_HEADING 40000000

// The 42-byte Newstar body from a best-solution record and the heading
// image's body (44 bytes).
void BuildNewstarBody(const StBestSolution_t& best, const uint8_t* headingBody, uint8_t out[ZOL_NEWSTAR_BODY_SIZE]);

#define ZOL_HEADING_LOG_HANDLER(name)                                                                    \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                 \
             const StLogTypeEntry_t* entry)
ZOL_HEADING_LOG_HANDLER(Log_HEADINGB);
ZOL_HEADING_LOG_HANDLER(Log_HEADINGA);
ZOL_HEADING_LOG_HANDLER(Log_HEADING2B);
ZOL_HEADING_LOG_HANDLER(Log_HEADING2A);
ZOL_HEADING_LOG_HANDLER(Log_ALIGNBSLNXYZB);
ZOL_HEADING_LOG_HANDLER(Log_ALIGNBSLNXYZA);
ZOL_HEADING_LOG_HANDLER(Log_ALIGNBSLNENUB);
ZOL_HEADING_LOG_HANDLER(Log_ALIGNBSLNENUA);
ZOL_HEADING_LOG_HANDLER(Log_ALIGNDOPB);
ZOL_HEADING_LOG_HANDLER(Log_ALIGNDOPA);
ZOL_HEADING_LOG_HANDLER(Log_NEWSTARB);
ZOL_HEADING_LOG_HANDLER(Log_NEWSTARA);

#endif // ZOL_LOGS_HEADING_HEADINGLOGS_H
