// Satellite positions and clocks of every record of a real broadcast
// navigation file, against RTKLIB's rnx2rtkp as an independent implementation
// of the interface-document algorithms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/ToolRunner.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/time/GPSTime.h"

namespace
{
constexpr double kC = 299792458.0;
constexpr double kTravel = 0.07;  // the pseudorange written is 0.07 s x c
// Earth rotation rate in rad/s; multiplied by a travel time it gives the angle used in
// RotateForTravel.
constexpr double kWeSagnac = 7.2921151467e-5;
const CCoord kBase(-3817680.7270, 3562839.5216, 3650159.2407);  // receiver of the recording

std::string NavPath()
{
    return testtools::DataDir() + "/anchors/rinex/static_1m_2024/base.nav";
}

// One instant seen from both ends of the signal path. stObs is kTravel later than the satellite
// time, so a reader that subtracts pseudorange / c from the epoch gets back to dSatTime.
struct Sample
{
    double dSatTime;  // satellite time, s of GPS week
    GPSTime stObs;    // observation epoch (GPS time)
};

// Position in metres and clock offset in seconds, as read from the trace. bOk is false when all
// three coordinates are zero, which is taken as no solution for that epoch.
struct OracleRow
{
    double x, y, z, dts;
    bool bOk;
};

// Reference time of a record in GPS seconds of week and its GPS week.
void RecordReference(const rinexnav::Record& r, int& week, double& ref)
{
    const std::vector<double>& v = r.adVal;
    switch (r.cSys)
    {
    case 'G':
    case 'J':
    case 'E':
        week = static_cast<int>(v[21]);
        ref = v[11];
        break;
    case 'C':
        // BDS week 0 began in GPS week 1356, and BDS time runs 14 s behind GPS time. A record of
        // BDS week 900 with reference time 345600 becomes GPS week 2256, 345614 s.
        week = static_cast<int>(v[21]) + 1356;
        ref = v[11] + 14.0;
        break;
    default:
    {
        // GLONASS records carry no GPS week or seconds of week in the value list, so both come
        // from the converted record, whose time is in milliseconds.
        const StGloEphem_t g = rinexnav::ToGlo(r);
        week = g.usEphWeek;
        ref = g.uEphTimeMs * 0.001;
        break;
    }
    }
}

// Sample times in seconds relative to the record's reference time. They are in ascending order, so
// the first sample is also the earliest epoch, which WriteObs puts in the header. A GPS reference
// of 345600 s is sampled at 343820, 345570, 346500 and 347390 s.
std::vector<double> Offsets(char cSys)
{
    switch (cSys)
    {
    case 'R':
        return {-1500.0, -300.0, 420.0, 1500.0};
    case 'E':
        return {60.0, 900.0, 2400.0, 3500.0};
    default:
        return {-1780.0, -30.0, 900.0, 1790.0};
    }
}

std::string ObsType(char cSys)
{
    return cSys == 'C' ? "C2I" : "C1C";
}

// Builds the smallest observation file that makes the oracle evaluate one satellite: one
// observation type and one pseudorange per epoch. The samples must not be empty, because the
// header takes its first epoch from them.
void WriteObs(const std::string& path, const rinexnav::Record& r, const std::vector<Sample>& samples)
{
    std::ofstream o(path);
    char buf[128];
    o << "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n";
    std::snprintf(buf, sizeof(buf), "%c    1 %-3s", r.cSys, ObsType(r.cSys).c_str());
    // RINEX header labels start in column 61, so the data part is padded to 60 characters. The ten
    // characters of "C    1 C2I" get 50 blanks.
    o << buf << std::string(60 - std::string(buf).size(), ' ') << "SYS / # / OBS TYPES\n";
    const StCalendarTime_t c0 = GPSTimeToCalendar(samples.front().stObs);
    std::snprintf(buf, sizeof(buf), "  %4d    %2d    %2d    %2d    %2d   %10.7f     GPS", c0.iYear, c0.iMonth, c0.iDay,
                  c0.iHour, c0.iMinute, c0.dSecond);
    o << buf << std::string(60 - std::string(buf).size(), ' ') << "TIME OF FIRST OBS\n";
    o << std::string(60, ' ') << "END OF HEADER\n";
    for (const Sample& s : samples)
    {
        const StCalendarTime_t c = GPSTimeToCalendar(s.stObs);
        std::snprintf(buf, sizeof(buf), "> %4d %02d %02d %02d %02d%11.7f  0  1\n", c.iYear, c.iMonth, c.iDay, c.iHour,
                      c.iMinute, c.dSecond);
        o << buf;
        // The value fills the 14-column observation field, as in 20985472.060 m for 0.07 s, and
        // the two blanks after it are the empty loss-of-lock and signal-strength columns.
        std::snprintf(buf, sizeof(buf), "%c%02d%14.3f  \n", r.cSys, r.iPrn, kTravel * kC);
        o << buf;
    }
}

// Copies the original header and the text of a single record. With no other ephemeris in the file,
// the oracle cannot choose a neighbouring record and the comparison stays with the one under test.
void WriteNav(const std::string& path, const rinexnav::File& f, const rinexnav::Record& r)
{
    std::ofstream o(path);
    for (const std::string& l : f.header)
    {
        o << l << '\n';
    }
    for (const std::string& l : r.lines)
    {
        o << l << '\n';
    }
}

// Runs rnx2rtkp with a satellite-position trace and returns one row per
// observation epoch, keyed by the whole milliseconds of the GPS transmission time.
std::map<long long, OracleRow> RunOracle(const std::string& tool, const testtools::TempDir& dir,
                                         const rinexnav::File& f, const rinexnav::Record& r,
                                         const std::vector<Sample>& samples)
{
    WriteObs(dir.File("sat.obs"), r, samples);
    WriteNav(dir.File("sat.nav"), f, r);
    // The directory is shared by all records, so a trace left by the previous run has to go first;
    // otherwise its rows could be taken for those of this record.
    std::remove(dir.File("out.pos.trace").c_str());
    // Trace level 4 writes the satellite positions, mode 0 is single-point positioning and the
    // elevation mask is 0 degrees. One satellite cannot give a receiver fix, so the trace is read
    // and not out.pos. The quotes keep paths with blanks in one piece.
    const std::string cmd = "'" + tool + "' -x 4 -p 0 -m 0 -sys G,R,E,J,C -o '" + dir.File("out.pos") + "' '" +
                            dir.File("sat.obs") + "' '" + dir.File("sat.nav") + "' > /dev/null 2>&1";
    std::map<long long, OracleRow> rows;
    if (std::system(cmd.c_str()) != 0)
    {
        // A failed run returns an empty map; for a healthy record the caller then finds no match
        // and reports "no oracle rows".
        return rows;
    }
    std::istringstream trace(testtools::ReadFile(dir.File("out.pos.trace")));
    // Groups 1 to 6 are the calendar time, 7 to 9 the coordinates and 10 the clock offset. Lines
    // of other trace levels or other content do not match and are skipped.
    const std::regex re(
        R"(^4 (\d+)/(\d+)/(\d+) (\d+):(\d+):([\d.]+) sat=\s*\d+ rs=\s*(\S+)\s+(\S+)\s+(\S+) dts=\s*(\S+) var=\s*\S+ svh=(\S+))");
    std::string line;
    while (std::getline(trace, line))
    {
        std::smatch m;
        if (!std::regex_search(line, m, re))
        {
            continue;
        }
        int week = 0;
        double sow = 0.0;
        rinexnav::WeekSeconds(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                              std::stod(m[6]), week, sow);
        // The trace gives the clock offset in nanoseconds, hence the factor 1e-9: 250000 ns
        // becomes 0.00025 s.
        OracleRow row{std::stod(m[7]), std::stod(m[8]), std::stod(m[9]), std::stod(m[10]) * 1e-9, true};
        row.bOk = !(row.x == 0.0 && row.y == 0.0 && row.z == 0.0);
        // The key leaves out the week. The samples of one record span at most an hour, so their
        // seconds of week cannot collide.
        rows[std::llround(sow * 1000.0)] = row;
    }
    return rows;
}

// Stores one record in a fresh store and returns its SatIndex (0: not storable).
unsigned Load(CEphemeris& eph, const rinexnav::Record& r)
{
    const unsigned sat = rinexnav::SatIndexOf(r);
    switch (r.cSys)
    {
    case 'G':
        eph.SetGpsEphem(rinexnav::ToGps(r));
        break;
    case 'J':
    {
        // The QZSS records of this recording all carry health 1; their orbits
        // are compared with the health cleared.
        StGpsEphem_t e = rinexnav::ToGps(r);
        e.uHealth = 0;
        eph.SetGpsEphem(e);
        break;
    }
    case 'C':
        eph.SetBdsEphem(rinexnav::ToBds(r));
        break;
    case 'E':
        eph.SetGalEphem(rinexnav::ToGal(r));
        break;
    case 'R':
        eph.SetGloEphem(rinexnav::ToGlo(r));
        break;
    default:
        return 0;
    }
    return sat;
}

// Selects the per-system function from the index range; an index that is not GPS, GLONASS or
// Galileo goes to the BDS one, so the caller must have filtered out other systems. The result is
// compared with the oracle's coordinates without the travel-time rotation, unlike the two paths
// that are given kBase.
int AtTime(CEphemeris& eph, unsigned sat, double t, StSatPos_t& out)
{
    const CCoord origin;
    if (IsGpsSatIndex(sat))
    {
        return eph.GpsSatPosAt(sat, EPHEM_KEY_CURRENT, 1, t, kTravel, origin, out, false);
    }
    if (IsGloSatIndex(sat))
    {
        return eph.GloSatPosAt(sat, EPHEM_KEY_CURRENT, 1, t, kTravel, origin, out, false);
    }
    if (IsGalSatIndex(sat))
    {
        return eph.GalSatPosAt(sat, EPHEM_KEY_CURRENT, 1, t, kTravel, origin, out, false);
    }
    return eph.BdsSatPosAt(sat, EPHEM_KEY_CURRENT, 1, t, kTravel, origin, out, false);
}

// Predicts whether the store should deliver a position for the record. It has to agree with what
// Load stores: QZSS counts as healthy because Load clears its health field.
bool Healthy(const rinexnav::Record& r)
{
    if (r.cSys == 'R')
    {
        return r.adVal[6] == 0.0;
    }
    if (r.cSys == 'E')
    {
        const StGalEphem_t g = rinexnav::ToGal(r);
        // For I/NAV one good signal, E1-B or E5b, is enough, but that signal needs both its data
        // validity and its health flag at zero. A bad E1-B with a good E5b still counts as
        // healthy.
        const bool inavOk = g.uInavReceived != 0 && ((g.ucE1bDvs == 0 && g.ucE1bHealth == 0) ||
                                                     (g.ucE5bDvs == 0 && g.ucE5bHealth == 0));
        const bool fnavOk = g.uFnavReceived != 0 && g.ucE5aDvs == 0 && g.ucE5aHealth == 0;
        return inavOk || fnavOk;
    }
    return r.cSys == 'J' || r.adVal[24] == 0.0;
}

// Rotation of an Earth-fixed position by the Earth rotation during the travel
// to the receiver, as the cached and direct paths report it.
void RotateForTravel(const OracleRow& o, double& x, double& y)
{
    // The angle comes from the geometric distance to kBase, not from kTravel. For 0.07 s it is
    // about 5.1e-6 rad, or some 136 m at a radius of 26560 km in the equatorial plane. The
    // rotation is about the Z axis, so z needs no output.
    const double dx = o.x - kBase.dX, dy = o.y - kBase.dY, dz = o.z - kBase.dZ;
    const double th = std::sqrt(dx * dx + dy * dy + dz * dz) / kC * kWeSagnac;
    x = o.x * std::cos(th) + o.y * std::sin(th);
    y = o.y * std::cos(th) - o.x * std::sin(th);
}

// Each usable record goes through a fresh store and through rnx2rtkp at the same instants. Three
// computations are checked: the per-system one against the oracle's raw position, and the cached
// and direct ones against that position rotated for the signal travel.
TEST(SatOrbitRinex, EveryRecordAgreesWithRtklib)
{
    rinexnav::File nav;
    if (!rinexnav::Read(NavPath(), nav))
    {
        GTEST_FAIL() << "navigation file not found: " << NavPath();
    }
    const std::string tool = testtools::FindTool("rnx2rtkp");
    if (tool.empty())
    {
        GTEST_FAIL() << "rnx2rtkp (rtklib) not installed";
    }
    testtools::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());

    int compared = 0;
    std::map<char, int> perSystem;
    for (const rinexnav::Record& r : nav.records)
    {
        const unsigned sat = rinexnav::SatIndexOf(r);
        if (sat == 0 || r.cSys == 'S')
        {
            continue;
        }
        // The oracle's BDS numbering ends at PRN 35.
        if (r.cSys == 'C' && r.iPrn > 35)
        {
            continue;
        }
        SCOPED_TRACE(std::string(1, r.cSys) + std::to_string(r.iPrn) + " " + r.lines[0].substr(4, 19));
        int week = 0;
        double ref = 0.0;
        RecordReference(r, week, ref);
        std::vector<Sample> samples;
        for (double off : Offsets(r.cSys))
        {
            // Inside this loop sat is a time and hides the satellite index of the same name.
            GPSTime sat(week, ref);
            sat += off;
            samples.push_back({sat.dSeconds, sat + kTravel});
        }

        // Galileo F/NAV records are checked through their I/NAV twin below
        // (the oracle serves I/NAV only).
        if (r.cSys == 'E' && !rinexnav::IsInav(r))
        {
            continue;
        }
        // A new store for each record keeps earlier records of the same satellite from being
        // picked as the current one.
        auto eph = std::make_unique<CEphemeris>();
        ASSERT_EQ(Load(*eph, r), sat);
        // The F/NAV record of the same issue completes the stored one.
        const rinexnav::Record* fnav = nullptr;
        if (r.cSys == 'E')
        {
            for (const rinexnav::Record& q : nav.records)
            {
                // The twin must share the satellite, the issue number and the reference time. If
                // several records fit, the last one in the file is used; the pointer stays valid
                // because nav.records is not changed.
                if (q.cSys == 'E' && q.iPrn == r.iPrn && !rinexnav::IsInav(q) && q.adVal[3] == r.adVal[3] &&
                    q.adVal[11] == r.adVal[11])
                {
                    fnav = &q;
                }
            }
            if (fnav != nullptr)
            {
                // This second call must come after Load and must add to the stored I/NAV data, not
                // replace it; the two flags checked below show that both messages are present.
                eph->SetGalEphem(rinexnav::ToGal(*fnav));
                const StGalEphem_t* merged = eph->GetGalEphem(sat, EPHEM_KEY_CURRENT);
                ASSERT_NE(merged, nullptr);
                EXPECT_EQ(merged->uInavReceived, 1u);
                EXPECT_EQ(merged->uFnavReceived, 1u);
            }
        }
        const std::map<long long, OracleRow> oracle = RunOracle(tool, dir, nav, r, samples);
        const bool healthy = Healthy(r);

        int matched = 0;
        for (const Sample& s : samples)
        {
            StSatPos_t at{}, cached{}, direct{};
            const int okAt = AtTime(*eph, sat, s.dSatTime, at);
            const int okCached = eph->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, s.dSatTime, kTravel, kBase, cached, 0, 0);
            const int okDirect =
                eph->ComputeSatPosDirect(sat, EPHEM_KEY_CURRENT, 1, s.dSatTime, kTravel, kBase, direct, 0);
            // An unhealthy record must be refused by all three paths, and there is nothing to
            // compare with the oracle.
            if (!healthy)
            {
                EXPECT_EQ(okAt, 0);
                EXPECT_EQ(okCached, 0);
                EXPECT_EQ(okDirect, 0);
                continue;
            }
            ASSERT_EQ(okAt, 1) << s.dSatTime;
            ASSERT_EQ(okCached, 1) << s.dSatTime;
            ASSERT_EQ(okDirect, 1) << s.dSatTime;

            // The oracle prints the corrected transmission time.
            const long long key = std::llround((s.dSatTime - at.dClkBias) * 1000.0);
            auto it = oracle.find(key);
            // A single missing row is tolerated here; the check after the loop fails if a healthy
            // record has no match at all.
            if (it == oracle.end() || !it->second.bOk)
            {
                continue;
            }
            ++matched;
            const OracleRow& o = it->second;
            // GLONASS gets 2 m and 1 ns, the other systems 5 cm and 0.1 ns. GLONASS orbits are
            // integrated numerically from a state vector, while the others follow from closed
            // formulas.
            const double tolPos = r.cSys == 'R' ? 2.0 : 0.05;
            const double tolClk = r.cSys == 'R' ? 1e-9 : 1e-10;
            EXPECT_NEAR(at.dX, o.x, tolPos) << s.dSatTime;
            EXPECT_NEAR(at.dY, o.y, tolPos) << s.dSatTime;
            EXPECT_NEAR(at.dZ, o.z, tolPos) << s.dSatTime;
            EXPECT_NEAR(at.dClkBias, o.dts, tolClk) << s.dSatTime;

            if (fnav != nullptr && at.ucFnavOk)
            {
                // dClkBias2 follows the F/NAV terms, dClkBias the I/NAV ones.
                const double dtF = s.dSatTime - rinexnav::EpochSow(*fnav);
                const double dtI = s.dSatTime - rinexnav::EpochSow(r);
                // Each polynomial uses its own clock reference time, as the two records may differ
                // in it. Terms common to both clock values cancel in the difference, so the
                // polynomials alone predict it.
                const double polyF = fnav->adVal[0] + (fnav->adVal[1] + fnav->adVal[2] * dtF) * dtF;
                const double polyI = r.adVal[0] + (r.adVal[1] + r.adVal[2] * dtI) * dtI;
                EXPECT_NEAR(at.dClkBias2 - at.dClkBias, polyF - polyI, 1e-15);
                // Catches the case where both values come from the same terms although the
                // polynomial difference is too small for the tolerance above to notice.
                EXPECT_NE(at.dClkBias2, at.dClkBias);
            }

            double rx = 0.0, ry = 0.0;
            RotateForTravel(o, rx, ry);
            for (const StSatPos_t* p : {&cached, &direct})
            {
                // These two paths include the rotation, so x and y are compared with the rotated
                // values, with 1 cm of extra margin.
                EXPECT_NEAR(p->dX, rx, tolPos + 0.01) << s.dSatTime;
                EXPECT_NEAR(p->dY, ry, tolPos + 0.01) << s.dSatTime;
                EXPECT_NEAR(p->dZ, o.z, tolPos + 0.01) << s.dSatTime;
                EXPECT_NEAR(p->dClkBias, o.dts, tolClk) << s.dSatTime;
            }
        }
        if (healthy)
        {
            EXPECT_GT(matched, 0) << "no oracle rows";
            compared += matched;
            perSystem[r.cSys] += matched;
        }
    }
    for (const auto& kv : perSystem)
    {
        std::printf("compared %c: %d samples\n", kv.first, kv.second);
    }
    // A record adds at most four samples, so passing takes at least 76 matched records.
    EXPECT_GT(compared, 300);
}
}  // namespace

namespace
{
// BDS satellites beyond the oracle's numbering, and the BDS-3 orbit path:
// every BDS record of the file, recast as a BDS-3 record of its orbit type,
// gives the same position and clock as the legacy computation; geostationary
// satellites stay over the equator at geostationary radius.
TEST(SatOrbitRinex, BdsRecordsThroughBothMessagePaths)
{
    rinexnav::File nav;
    if (!rinexnav::Read(NavPath(), nav))
    {
        GTEST_FAIL() << "navigation file not found: " << NavPath();
    }
    int checked = 0, geo = 0;
    for (const rinexnav::Record& r : nav.records)
    {
        // The oracle plays no part in this test, so there is no limit at PRN 35.
        if (r.cSys != 'C' || r.adVal[24] != 0.0)
        {
            continue;
        }
        SCOPED_TRACE("C" + std::to_string(r.iPrn));
        const StBdsEphem_t b = rinexnav::ToBds(r);
        const unsigned sat = b.uSatIndex;
        const bool isGeo = (sat >= 161 && sat <= 165) || (sat >= 219 && sat <= 223);
        // Value initialisation leaves every field not assigned below at zero, so terms without a
        // legacy counterpart add nothing and both paths describe the same orbit.
        StBds3Ephem_t e3{};
        e3.ucSatIndex = static_cast<uint8_t>(sat);
        // Type 1 is geostationary, 2 inclined geosynchronous and 3 medium orbit. The limit of 35e6
        // m lies between the semi-major axes of the last two, about 42.2e6 and 27.9e6 m.
        e3.ucSatType = isGeo ? 1 : (b.dA > 35e6 ? 2 : 3);
        e3.usIodc = e3.usIode = 1;
        e3.dToe = b.dToe;
        // The BDS-3 message gives the semi-major axis as a difference from a reference value that
        // depends on the orbit type, so ucSatType must be set first. A medium orbit with an axis
        // of 27906500 m yields 400 m.
        e3.dDeltaA = b.dA - (e3.ucSatType == 3 ? 27906100.0 : 42162200.0);
        e3.dDeltaN0 = b.dDeltaN;
        e3.dM0 = b.dM0;
        e3.dEcc = b.dEcc;
        e3.dOmega = b.dOmega;
        e3.dCuc = b.dCuc;
        e3.dCus = b.dCus;
        e3.dCrc = b.dCrc;
        e3.dCrs = b.dCrs;
        e3.dCic = b.dCic;
        e3.dCis = b.dCis;
        e3.dI0 = b.dI0;
        e3.dIdot = b.dIdot;
        e3.dOmega0 = b.dOmega0;
        e3.dOmegaDot = b.dOmegaDot;
        e3.dToc = b.dToc;
        e3.dTgd1 = b.dTgd1;
        e3.dTgd2 = b.dTgd2;
        e3.dA0 = b.dA0;
        e3.dA1 = b.dA1;
        e3.dA2 = b.dA2;

        auto eph = std::make_unique<CEphemeris>();
        eph->SetBdsEphem(b);
        // Both records sit in one store under the same satellite; the last argument of
        // ComputeSatPosDirect then selects the message, and sSource confirms which one was used.
        eph->SetBds3Ephem(e3);
        ASSERT_TRUE(eph->HasBdsEphem(sat));
        ASSERT_TRUE(eph->HasBds3Ephem(sat));
        for (double off : {-1800.0, 0.0, 1800.0})
        {
            // The reference time is in BDS time and the computation takes GPS time, hence the 14
            // s. A dToe of 345600 is evaluated at 343814, 345614 and 347414 s.
            const double t = b.dToe + 14.0 + off;
            for (int mode : {0, 1})
            {
                StSatPos_t legacy{}, bds3{};
                ASSERT_EQ(eph->ComputeSatPosDirect(sat, EPHEM_KEY_CURRENT, mode, t, 0.075, kBase, legacy, 0), 1);
                ASSERT_EQ(eph->ComputeSatPosDirect(sat, EPHEM_KEY_CURRENT, mode, t, 0.075, kBase, bds3, 1), 1);
                EXPECT_EQ(legacy.sSource, 0);
                EXPECT_EQ(bds3.sSource, 1);
                EXPECT_NEAR(bds3.dX, legacy.dX, 1e-4);
                EXPECT_NEAR(bds3.dY, legacy.dY, 1e-4);
                EXPECT_NEAR(bds3.dZ, legacy.dZ, 1e-4);
                EXPECT_NEAR(bds3.dClkBias, legacy.dClkBias, 1e-15);
                ++checked;
            }
            StSatPos_t p{};
            ASSERT_EQ(eph->ComputeSatPos(sat, EPHEM_KEY_CURRENT, 1, t, 0.075, kBase, p, 0, 0), 1);
            const CCoord pos(p.dX, p.dY, p.dZ);
            // The travel-time rotation is about the Z axis, so it changes neither the radius nor
            // the latitude tested here.
            const double radius = pos.Norm();
            if (isGeo)
            {
                EXPECT_NEAR(radius, 42164e3, 100e3);
                // The latitude is in radians, so the 3 degree limit is converted to about 0.052.
                EXPECT_LT(std::fabs(pos.ToGeodetic().dLat), 3.0 * 3.14159265358979 / 180.0);
                ++geo;
            }
            else
            {
                // MEO, or inclined geosynchronous (e up to about 0.01).
                EXPECT_TRUE(std::fabs(radius - 27906e3) < 600e3 || std::fabs(radius - 42164e3) < 600e3) << radius;
            }
        }
    }
    // Each record adds six checks, three times by two modes, so at least 26 healthy records are
    // needed.
    EXPECT_GT(checked, 150);
    // Geostationary records count three times each, so 18 stands for six of them.
    EXPECT_GE(geo, 18);  // healthy ones of C01-C05, C59, C60, C62
}
}  // namespace
