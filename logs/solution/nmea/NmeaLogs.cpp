/*
 * Turns best-solution records into NMEA text appended to the caller's buffer. A handler checks its
 * arguments, picks a record, flattens it with FixOf and lets a sentence builder print it;
 * AppendText then adds the framing, while AppendClosed copies output that is already complete. The
 * record is the one handed in, except that GLL and the GPGGA and GPRMC names use the records
 * registered through NmeaLogs_SetSources. Settings are read through the registered pointers on
 * each call, so a changed value shows in the next sentence. The heading sentences share this state
 * through NmeaLogs_Settings and NmeaLogs_BestRecord.
 */
#include "logs/solution/nmea/NmeaLogs.h"

#include <cstring>

#include "modules/records/best/BestSolution.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "logs/solution/nmea/NmeaSentences.h"
#include "gnss/obs/ObsRecords.h"

namespace {

// Only the pointers are held, so the settings and records behind them must stay alive while
// registered.
StNmeaLogSources_t s_stSources = {};

// A setting that was never registered reads as 0, which for piMultiSentence means the
// single-sentence form.
int Read(const int* p) { return p != nullptr ? *p : 0; }

// Starts from zeros, so without a base record the station coordinates are all 0.
StNmeaSettings_t Settings()
{
    StNmeaSettings_t s{};
    s.iLeapSeconds = Read(s_stSources.piLeapSeconds);
    s.iBBLeapSeconds = s_stSources.pusBBLeapSeconds != nullptr ? *s_stSources.pusBBLeapSeconds : 0;
    s.iTalker = Read(s_stSources.piTalker);
    s.iGgaVdop = Read(s_stSources.piGgaVdop);
    if (s_stSources.pstBase != nullptr) {
        s.adStationXyz_m[0] = s_stSources.pstBase->stStation.dX;
        s.adStationXyz_m[1] = s_stSources.pstBase->stStation.dY;
        s.adStationXyz_m[2] = s_stSources.pstBase->stStation.dZ;
    }
    return s;
}

// What the sentences read of a record; a missing record reads as one
// without solution and without epoch.
StNmeaFix_t FixOf(const StBestSolution_t* rec)
{
    StNmeaFix_t f;
    memset(&f, 0, sizeof f);
    if (rec == nullptr) {
        f.uiSource = BEST_SOURCE_NONE;
        // Status 0 means a computed solution, so the zeroed fix must be marked 1 here or it would
        // pass for a valid position and velocity at zero.
        f.stPos.uiSolStatus = 1;
        f.stVel.uiSolStatus = 1;
        f.uiEcefVelStatus = 1;
        return f;
    }
    // The header stays a pointer while the other fields are copied, so the fix must not be kept
    // longer than the header it refers to. It is null for a record without epoch.
    f.pstHeader = LogBestSolutionEpochHeader(rec);
    f.usWeek = rec->usWeek;
    f.uiMs = rec->uiMs;
    f.uiSource = rec->uiSource;
    f.stPos = rec->stPos;
    f.stVel = rec->stVel;
    f.stDop = rec->stDop;
    memcpy(f.afEllipse, rec->afEllipse, sizeof f.afEllipse);
    f.uiEcefVelStatus = rec->stXyz.uiVelStatus;
    f.uiEcefVelType = rec->stXyz.uiVelType;
    memcpy(f.adEcefVel_mps, rec->stXyz.adVel_mps, sizeof f.adEcefVel_mps);
    f.ucEcefGalBdsMask = rec->stXyz.ucGalBdsMask;
    f.ucEcefGpsGloMask = rec->stXyz.ucGpsGloMask;
    return f;
}

// The argument checks every handler shares: 2 on a bad argument, else 0.
int Check(const void* data, int length, const char* out, const int* outLen)
{
    // A null record is a bad argument (2) here, while one that is too short is left to Record and
    // gives 1.
    if (data == nullptr || length < 0 || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    // This range is what lets AppendClosed compute the remaining room without going negative.
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    return 0;
}

// The record handed to a handler as a best-solution record; null when it
// is too short to be one.
const StBestSolution_t* Record(const void* data, int length)
{
    // No copy is made: the result points into data and is valid only as long as data is.
    if (length < static_cast<int>(sizeof(StBestSolution_t))) return nullptr;
    return static_cast<const StBestSolution_t*>(data);
}

// A sentence text closed with its checksum at out + *outLen.
int AppendText(char* out, int* outLen, const char* text, int n)
{
    // A negative length is how a builder's failure arrives here; nothing is appended then.
    if (n < 0) return LogResult_BadArg;
    return AppendNmeaSentence(out, outLen, text, n);
}

// Output a builder has already closed (GSA, NAVPOS).
int AppendClosed(char* out, int* outLen, const char* text, int n)
{
    // Comparing with the remaining room, rather than adding n to *outLen, cannot overflow. An
    // empty output counts as a failure, and output that does not fit is refused whole, not cut.
    if (n <= 0 || n > ZOL_LOG_OUT_ROOM - *outLen) return LogResult_BadArg;
    memcpy(out + *outLen, text, static_cast<size_t>(n));
    *outLen += n;
    return 0;
}

// The registered name of the log, NUL-terminated.
void NameOf(const StLogTypeEntry_t* entry, char (&name)[33], const char* fallback)
{
    // The zero fill supplies the terminator: at most 32 characters may be copied, so the last byte
    // stays 0 even for a name that fills its field.
    memset(name, 0, sizeof name);
    if (entry != nullptr) memcpy(name, entry->szName, sizeof entry->szName);
    else strncpy(name, fallback, sizeof name - 1);
}

int AppendGga(const StBestSolution_t* rec, const char* name, const StNmeaSettings_t& s, char* out, int* outLen)
{
    char text[ZOL_NMEA_TEXT_ROOM];
    const StNmeaFix_t f = FixOf(rec);
    // The builder runs while the arguments are evaluated, so text is filled before AppendText
    // reads it.
    return AppendText(out, outLen, text, NmeaGga(f, name, s, text, sizeof text));
}

// The time header is separate from the record, so that several sentences can carry the time of one
// epoch.
int AppendRmc(const StBestSolution_t* rec, const char* name, const OEM4_BINARY_HEADER* timeHeader,
              const StNmeaSettings_t& s, char* out, int* outLen)
{
    char text[ZOL_NMEA_TEXT_ROOM];
    const StNmeaFix_t f = FixOf(rec);
    return AppendText(out, outLen, text, NmeaRmc(f, name, timeHeader, s, text, sizeof text));
}

// Accepts null, so callers can pass on the result of Record or an unregistered source unchecked.
bool HasEpoch(const StBestSolution_t* rec) { return rec != nullptr && LogBestSolutionEpochHeader(rec) != nullptr; }

// The pattern of the single-sentence handlers: argument checks, the record
// as a best-solution record (1 when too short, or without epoch where the
// sentence needs one), then the sentence built from it.
template <typename Builder>
int AppendFromRecord(const void* data, int length, char* out, int* outLen, bool needEpoch, Builder build)
{
    if (int r = Check(data, length, out, outLen)) return r;
    const StBestSolution_t* rec = Record(data, length);
    // With needEpoch false a record without epoch still yields a sentence, and the builder gets a
    // fix whose header is null.
    if (rec == nullptr || (needEpoch && !HasEpoch(rec))) return LogResult_Nothing;
    char text[ZOL_NMEA_TEXT_ROOM];
    return AppendText(out, outLen, text, build(FixOf(rec), rec, text, static_cast<int>(sizeof text)));
}

} // namespace

void NmeaLogs_SetSources(const StNmeaLogSources_t* sources)
{
    // Passing null clears all sources; settings then read as 0 and the best record as missing.
    if (sources != nullptr) s_stSources = *sources;
    else memset(&s_stSources, 0, sizeof s_stSources);
}

StNmeaSettings_t NmeaLogs_Settings() { return Settings(); }

const StBestSolution_t* NmeaLogs_BestRecord() { return s_stSources.pstBest; }

StNmeaFix_t NmeaLogs_Fix(const StBestSolution_t* rec) { return FixOf(rec); }

int Log_GGA(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t* entry)
{
    if (int r = Check(data, length, out, outLen)) return r;
    const StNmeaSettings_t s = Settings();
    char name[33];
    NameOf(entry, name, "GNGGA");
    // For this name data only has to be non-null; its contents and length do not choose the
    // record.
    if (strcmp(name, "GPGGA") == 0) {
        // The drive module hands the epoch: the sentences read the records
        // of the environment.
        if (Read(s_stSources.piMultiSentence) != 1) return AppendGga(s_stSources.pstBest, "GPGGA", s, out, outLen);
        const int start = *outLen;
        // A missing record does not stop GGA: FixOf turns it into a fix without solution, and its
        // sentence is still built.
        int r = AppendGga(s_stSources.pstBest, nullptr, s, out, outLen);
        if (r == 0) r = AppendGga(s_stSources.pstGps, "GPGGA", s, out, outLen);
        if (r == 0) r = AppendGga(s_stSources.pstBds, "BDGGA", s, out, outLen);
        // The three sentences go out together or not at all: if the second fails, the length
        // returns to start and the first no longer counts, though its bytes remain in the buffer.
        if (r != 0) *outLen = start;
        return r;
    }
    const StBestSolution_t* rec = Record(data, length);
    if (rec == nullptr) return LogResult_Nothing;
    // Names other than GNGGA are passed on to the builder as they stand.
    return AppendGga(rec, strcmp(name, "GNGGA") == 0 ? nullptr : name, s, out, outLen);
}

int Log_RMC(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t* entry)
{
    if (int r = Check(data, length, out, outLen)) return r;
    const StNmeaSettings_t s = Settings();
    char name[33];
    NameOf(entry, name, "GNRMC");
    if (strcmp(name, "GPRMC") == 0) {
        const StBestSolution_t* best = s_stSources.pstBest;
        // Unlike GGA, RMC sends nothing without an epoch.
        if (!HasEpoch(best)) return LogResult_Nothing;
        const OEM4_BINARY_HEADER* timeHeader = LogBestSolutionEpochHeader(best);
        if (Read(s_stSources.piMultiSentence) != 1) return AppendRmc(best, "GPRMC", timeHeader, s, out, outLen);
        // Every record must belong to an epoch, or nothing goes out.
        if (!HasEpoch(s_stSources.pstGps) || !HasEpoch(s_stSources.pstBds)) return LogResult_Nothing;
        const int start = *outLen;
        // All three sentences get the header of the best record, so they carry the same time even
        // if the other records lag behind.
        int r = AppendRmc(best, nullptr, timeHeader, s, out, outLen);
        if (r == 0) r = AppendRmc(s_stSources.pstGps, "GPRMC", timeHeader, s, out, outLen);
        if (r == 0) r = AppendRmc(s_stSources.pstBds, "BDRMC", timeHeader, s, out, outLen);
        if (r != 0) *outLen = start;
        return r;
    }
    const StBestSolution_t* rec = Record(data, length);
    // Also covers a record that is too short, since Record then returns null. From here the time
    // is the record's own.
    if (!HasEpoch(rec)) return LogResult_Nothing;
    return AppendRmc(rec, nullptr, LogBestSolutionEpochHeader(rec), s, out, outLen);
}

int Log_GLL(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, out, outLen)) return r;
    // GLL always reports the BestResult module's record.
    const StBestSolution_t* best = s_stSources.pstBest;
    // data is only checked as an argument; what decides is whether the registered record has an
    // epoch.
    if (!HasEpoch(best)) return LogResult_Nothing;
    char text[ZOL_NMEA_TEXT_ROOM];
    return AppendText(out, outLen, text, NmeaGll(FixOf(best), Settings(), text, sizeof text));
}

int Log_GSA(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, out, outLen)) return r;
    const StBestSolution_t* rec = Record(data, length);
    if (rec == nullptr) return LogResult_Nothing;
    // Four times the usual room, as the builder returns finished output that AppendClosed copies
    // unchanged.
    char text[4 * ZOL_NMEA_TEXT_ROOM];
    return AppendClosed(out, outLen, text, NmeaGsa(FixOf(rec), Settings(), text, sizeof text));
}

int Log_GST(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // No epoch is demanded, so GST goes out even for a record without one; the same holds for VTG,
    // DHV, GPNTR and PGRMV.
    return AppendFromRecord(data, length, out, outLen, false,
                            [](const StNmeaFix_t& f, const StBestSolution_t*, char* text, int room) {
                                return NmeaGst(f, Settings(), text, room);
                            });
}

int Log_VTG(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return AppendFromRecord(data, length, out, outLen, false,
                            [](const StNmeaFix_t& f, const StBestSolution_t*, char* text, int room) {
                                return NmeaVtg(f, Settings(), text, room);
                            });
}

int Log_DHV(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return AppendFromRecord(data, length, out, outLen, false,
                            [](const StNmeaFix_t& f, const StBestSolution_t* rec, char* text, int room) {
                                // The time is the BestResult module's.
                                const StBestSolution_t* best = s_stSources.pstBest != nullptr ? s_stSources.pstBest : rec;
                                // The values come from the record handed in and only the time from
                                // the best record; if none is registered, the handed record
                                // supplies both.
                                return NmeaDhv(f, LogBestSolutionEpochHeader(best), Settings(), text, room);
                            });
}

int Log_ZDA(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // The true demands an epoch: without one the result is 1 and no sentence is built.
    return AppendFromRecord(data, length, out, outLen, true,
                            [](const StNmeaFix_t& f, const StBestSolution_t*, char* text, int room) {
                                return NmeaZda(f, Settings(), text, room);
                            });
}

int Log_GPNTR(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return AppendFromRecord(data, length, out, outLen, false,
                            [](const StNmeaFix_t& f, const StBestSolution_t*, char* text, int room) {
                                return NmeaNtr(f, Settings(), text, room);
                            });
}

int Log_PGRMV(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return AppendFromRecord(data, length, out, outLen, false,
                            [](const StNmeaFix_t& f, const StBestSolution_t*, char* text, int room) {
                                return NmeaPgrmv(f, text, room);
                            });
}

int Log_NAVPOS(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, out, outLen)) return r;
    const StBestSolution_t* rec = Record(data, length);
    // The null test inside HasEpoch comes first, so a short record ends here before FixOf is
    // called.
    if (!HasEpoch(rec)) return LogResult_Nothing;
    char text[ZOL_NMEA_TEXT_ROOM];
    // Like GSA, this output is already closed; sending it through AppendText would frame it a
    // second time.
    return AppendClosed(out, outLen, text, NmeaNavpos(FixOf(rec), Settings(), text, sizeof text));
}
