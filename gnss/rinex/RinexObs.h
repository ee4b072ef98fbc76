// Reader of RINEX 2.11 and 3.x observation files.
//
// The reader walks a file epoch by epoch and never throws or crashes on bad
// input: every problem (cut or garbled header or epoch line, unknown system,
// unknown observation code, blank field, event-flag epoch) is handed to the
// report callback as one text line and the reader goes on where it can. Each
// kind of problem is reported once per file unless it is an epoch-level
// problem, which is reported with the epoch's line number.
#ifndef GNSS_RINEX_RINEXOBS_H
#define GNSS_RINEX_RINEXOBS_H

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rinex {

// Report sink: level (0 most important .. 7) and one line of text.
using Report = std::function<void(int, const std::string&)>;

// One observation value with its loss-of-lock indicator and signal strength
// digit (-1 when blank).
struct ObsValue {
    double dValue = 0.0;
    bool bPresent = false;
    int iLli = -1;
    int iSsi = -1;
};

// One satellite of an epoch: the values in the order of the system's
// observation codes in the header.
struct SatObs {
    char cSys = 0;   // 'G', 'R', 'E', 'C', 'J', 'S', 'I'
    int iPrn = 0;
    std::vector<ObsValue> aValue;
};

// One observation epoch. The time is the file's epoch converted to GPS time
// (week and seconds of week as the file states them; the milliseconds are the
// seconds rounded to the nearest millisecond).
struct ObsEpoch {
    int iWeek = 0;
    double dSow = 0.0;
    int64_t llMsOfWeek = 0;
    int iFlag = 0;
    int iLine = 0;   // line number of the epoch line in the file
    std::vector<SatObs> aSat;
};

struct ObsHeader {
    double dVersion = 0.0;
    char cFileSys = 'G';                                // system of the file ('M' mixed)
    // Per system: the three-character codes, in the spelling of RINEX 3.03
    // and later whatever version the file states (a 3.02 file's BDS "C1I"
    // reads "C2I", gnss/rinex/RinexCodes.h); RINEX 2 types by their RINEX 3
    // codes.
    std::map<char, std::vector<std::string>> mTypes;
    // RINEX 3: the codes as the file spells them (column for column with
    // mTypes), for tools that rewrite the file.
    std::map<char, std::vector<std::string>> mFileTypes;
    std::map<int, int> mGloFreq;                        // GLONASS slot -> frequency number
    int iLeapSeconds = -1;                              // -1 not given
    std::string strTimeSys = "GPS";
    double adApproxXyz[3] = {0.0, 0.0, 0.0};
    double dInterval = 0.0;
};

class ObsReader {
public:
    explicit ObsReader(Report report);

    // Opens a file and reads its header. False (and reported) when the file
    // cannot be read or its header is unusable.
    bool Open(const std::string& path);
    // Reads from a stream the caller keeps alive (tests, fuzzing).
    bool OpenStream(std::istream* in, const std::string& name);

    // Next usable epoch (flags 0 and 1); false at the end of the file.
    // Epochs with other flags are reported and skipped.
    bool Next(ObsEpoch& out);

    const ObsHeader& Header() const { return m_stHeader; }

    // Rewinds to the first epoch (for --loop); false when not possible.
    bool Rewind();

private:
    bool ReadHeader();
    // Renames a RINEX 3 header's codes into the current spelling and names,
    // once per file, each code the table does not know.
    void CurrentCodes();
    bool GetLine(std::string& line);
    bool ParseEpoch3(const std::string& line, ObsEpoch& out);
    bool ParseEpoch2(const std::string& line, ObsEpoch& out);
    void ParseValues(const std::string& text, size_t start, size_t nTypes, SatObs& sat);
    bool EpochTime(int y, int mo, int d, int h, int mi, double s, ObsEpoch& out);
    void ReportOnce(const std::string& key, int level, const std::string& text);
    void SkipLines(int n);

    Report m_report;
    std::unique_ptr<std::istream> m_owned;
    std::istream* m_in = nullptr;
    std::string m_strName;
    int m_iLine = 0;
    std::streampos m_firstEpochPos;
    int m_iFirstEpochLine = 0;
    ObsHeader m_stHeader;
    std::set<std::string> m_reported;
    // A line read ahead (the next epoch's, met where a satellite line was
    // due) that the next GetLine gives again.
    std::string m_strHeldLine;
    bool m_bHeldLine = false;
    // A satellite line's text, kept between lines for its storage.
    std::string m_strSatLine;
    // The epoch being parsed (see Next).
    ObsEpoch m_Parsed;
};

// Converts a RINEX 2 two-character observation type of a system into the
// three-character code of RINEX 3; empty when there is none.
std::string Rinex2Code(char cSys, const std::string& type2);

// Text helpers of both readers: blanks trimmed, all-blank test, and the
// header label (columns 61 on).
std::string Trim(const std::string& s);
bool IsBlank(const std::string& s);
std::string Label(const std::string& line);

// Days from 1980-01-06 (the GPS epoch) to a civil date.
long DaysFromGpsEpoch(int year, int month, int day);

// Parses a fixed-width real field (Fortran D exponents accepted); false for a
// blank or unreadable field.
bool ParseReal(const std::string& line, size_t pos, size_t width, double& out);
// Parses a fixed-width integer field; false for a blank or unreadable field.
bool ParseInt(const std::string& line, size_t pos, size_t width, int& out);

}  // namespace rinex

#endif
