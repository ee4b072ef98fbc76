/*
 * Gives the slant delay as zenith delay times a mapping factor, added up for a hydrostatic and a
 * wet part. In CNBTropModel the setters store their input, keep one validity flag each and refresh
 * a shared ready flag, without which the delay methods return 0. Once height, latitude and day are
 * all valid, pressure, temperature and vapour come from the coefficient table. Measured weather
 * replaces them only if SetMeteo is called last, since a later call to another setter fills in the
 * table values again. The two Hopfield functions keep no state and do not use the class.
 */
#include "gnss/trop/TropModel.h"

#include <cmath>

#include "gnss/trop/trop_table.h"
#include "common/util/MathConstants.h"

namespace {

constexpr double kG = 9.80665;
constexpr double kRd = 287.054;

// The numerator is the denominator's value at s = 1, so the factor is exactly 1 at the zenith
// whatever a, b and c are.
double ContinuedFraction(double s, double a, double b, double c)
{
    return (1.0 + a / (1.0 + b / (1.0 + c))) / (s + a / (s + b / (s + c)));
}

bool ValidElevation(double elev_deg)
{
    return elev_deg >= 0.0;  // false for NaN as well
}

}  // namespace

double TropModelTableValue(int dayOfYear, int quantity, double lat_deg)
{
    if (quantity < 1 || quantity > TROP_TABLE_QUANTITIES) return 0.0;
    const StTropTableRow_t& row = g_astTropTable[quantity - 1];
    const double alat = std::fabs(lat_deg);

    double avg, amp;
    // Column i - 1 holds latitude 15 x i. For 40 degrees i is 2 and w is 10/15, so the result lies
    // two thirds of the way from the 30 to the 45 degree column. Below 15 and from 75 up the end
    // column is used without extrapolation.
    const int i = alat < 75.0 ? static_cast<int>(alat / 15.0) : 5;  // NaN lands below 15
    if (i < 1) {
        avg = row.avg[0];
        amp = row.amp[0];
    } else if (i >= 5) {
        avg = row.avg[4];
        amp = row.amp[4];
    } else {
        const double w = (alat - 15.0 * i) / 15.0;
        avg = row.avg[i - 1] + w * (row.avg[i] - row.avg[i - 1]);
        amp = row.amp[i - 1] + w * (row.amp[i] - row.amp[i - 1]);
    }
    if (quantity > 8) return avg;
    // The cosine is 1 on this day, which gives avg - amp, the yearly minimum for a positive
    // amplitude. The two days lie half a year apart because the seasons are opposite.
    const double dMin = lat_deg > 0.0 ? 28.0 : 211.0;  // a latitude of 0 counts as southern
    return avg - amp * std::cos(2.0 * kPi * (dayOfYear - dMin) / 365.25);
}

// ---------------------------------------------------------------------------

double CTropModel::GetDelay(int, double elev_deg, double, double)
{
    if (!m_ucReady || !ValidElevation(elev_deg)) return 0.0;
    return ZenithHydrostatic() * MapHydrostatic(elev_deg) + ZenithWet() * MapWet(elev_deg);
}

void CTropModel::SetMeteo(const double* pTemp_C, const double* pPress_hPa, const double* pHumidity_pct)
{
    if (!pTemp_C || !pPress_hPa || !pHumidity_pct) return;
    m_dTemp_K = *pTemp_C + 273.15;
    m_dPress_hPa = *pPress_hPa;
    m_dHumidity = *pHumidity_pct;
    // The comparisons are negated so that NaN fails them too. This method only withdraws
    // readiness; a derived model has to grant it.
    if (!(m_dTemp_K >= 0.0) || !(m_dPress_hPa >= 0.0) || !(m_dHumidity >= 0.0 && m_dHumidity <= 100.0))
        m_ucReady = 0;
}

void CTropModel::SetHeight(const double*) {}
void CTropModel::SetLatitude(const double*) {}
void CTropModel::SetDayOfYear(const int*) {}

// ---------------------------------------------------------------------------

CNBTropModel::CNBTropModel() { Reset(); }

// Clears the flags only. The old numbers stay stored, but the delay methods return 0 until the
// inputs have been set again.
void CNBTropModel::Reset()
{
    m_ucMeteoSet = m_ucLatSet = m_ucHeightSet = m_ucDayValid = 0;
    m_ucReady = 0;
}

void CNBTropModel::SetMeteo(const double* pTemp_C, const double* pPress_hPa, const double* pHumidity_pct)
{
    if (!pTemp_C || !pPress_hPa || !pHumidity_pct) return;
    const double T = *pTemp_C + 273.15;
    const double P = *pPress_hPa;
    const double rh = *pHumidity_pct;
    const bool valid = T >= 0.0 && P >= 0.0 && rh >= 0.0 && rh <= 100.0;
    m_dTemp_K = T;
    m_dPress_hPa = P;
    if (valid) {
        const double theta = 300.0 / T;
        // Turns relative humidity into vapour pressure in hPa, the unit table quantity 3 also has.
        // At 20 deg C and 50 percent theta is 1.0234 and the result about 11.4 hPa.
        m_dHumidity = rh * 2.409e9 * std::pow(theta, 4) * std::exp(-22.64 * theta);
    } else {
        m_dHumidity = 0.0;
    }
    // Measured values are taken to hold at the receiver, so the zenith methods skip the height
    // reduction. Update is not called here because it would overwrite them.
    m_ucModelMeteo = 0;
    m_ucMeteoSet = 1;
    m_ucReady = valid && m_ucLatSet && m_ucHeightSet && m_ucDayValid;
}

void CNBTropModel::SetHeight(const double* pHeight_m)
{
    if (!pHeight_m) return;
    m_dHeight_m = *pHeight_m;
    m_ucHeightSet = std::isfinite(m_dHeight_m) ? 1 : 0;
    Update();
}

void CNBTropModel::SetLatitude(const double* pLat_deg)
{
    if (!pLat_deg) return;
    m_dLatitude_deg = *pLat_deg;
    // NaN fails this comparison and so counts as not set.
    m_ucLatSet = std::fabs(m_dLatitude_deg) <= 90.0 ? 1 : 0;
    Update();
}

void CNBTropModel::SetDayOfYear(const int* pDay)
{
    if (!pDay) return;
    m_iDayOfYear = *pDay;
    m_ucDayValid = (m_iDayOfYear >= 1 && m_iDayOfYear <= 366) ? 1 : 0;
    Update();
}

void CNBTropModel::Update()
{
    if (m_ucLatSet && m_ucHeightSet && m_ucDayValid) {
        // These values belong to height 0; the zenith methods carry them up to the receiver with
        // their factor F.
        m_dTemp_K = Table(2);
        m_dPress_hPa = Table(1);
        m_dHumidity = Table(3);
        m_ucModelMeteo = 1;
        m_ucMeteoSet = 1;
        m_ucReady = 1;
    } else {
        m_ucReady = m_ucMeteoSet && m_ucLatSet && m_ucHeightSet && m_ucDayValid;
    }
}

double CNBTropModel::Gm() const
{
    return 9.784 * (1.0 - 0.00266 * std::cos(2.0 * m_dLatitude_deg * kDegToRad) - 2.8e-7 * m_dHeight_m);
}

double CNBTropModel::ZenithHydrostatic()
{
    if (!m_ucReady) return 0.0;
    double F = 1.0;
    if (m_ucModelMeteo) {
        const double beta = Table(4);
        // Above the top of the model atmosphere the delay is nil, not NaN.
        const double base = std::fmax(0.0, 1.0 - beta * m_dHeight_m / m_dTemp_K);
        // Pressure ratio between the receiver and height 0. With beta 0.0065, 288.15 K and 1000 m
        // the base is 0.9774, the exponent 5.256 and F about 0.887.
        F = std::pow(base, kG / (kRd * beta));
    }
    return 0.022276538616 / Gm() * F * m_dPress_hPa;
}

double CNBTropModel::ZenithWet()
{
    if (!m_ucReady) return 0.0;
    // Beta and lambda come from the table even with measured weather, which is why readiness needs
    // latitude and day in that case as well.
    const double beta = Table(4);
    const double lambda = Table(5);
    const double gm = Gm();
    double F = 1.0;
    if (m_ucModelMeteo) {
        const double base = std::fmax(0.0, 1.0 - beta * m_dHeight_m / m_dTemp_K);
        F = std::pow(base, (lambda + 1.0) * kG / (kRd * beta) - 1.0);
    }
    return 109.654628 / (gm * (lambda + 1.0) - kRd * beta) * F * m_dHumidity / m_dTemp_K;
}

double CNBTropModel::MapHydrostatic(double elev_deg)
{
    if (!m_ucReady || !ValidElevation(elev_deg)) return 0.0;
    const double s = std::sin(elev_deg * kDegToRad);
    const double m = ContinuedFraction(s, Table(6), Table(7), Table(8));
    // Height correction per kilometre. The long constant makes it vanish at the zenith, and at
    // elevation 0, where 1/s has no value, a fixed number stands in.
    double bracket;
    if (elev_deg <= 0.001)
        bracket = 9.736938488782357;  // the formula's value at sin E = 0.001
    else
        bracket = 1.0 / s - 1.0000251620178218 / (s + 2.53e-5 / (s + 0.00549 / (s + 0.00114)));
    return m + bracket * m_dHeight_m / 1000.0;
}

// Has no height term, and its coefficients have no seasonal part, so the result depends on
// elevation and latitude alone.
double CNBTropModel::MapWet(double elev_deg)
{
    if (!m_ucReady || !ValidElevation(elev_deg)) return 0.0;
    const double s = std::sin(elev_deg * kDegToRad);
    return ContinuedFraction(s, Table(9), Table(10), Table(11));
}

// Applies the same mapping as GetDelay to zenith delays supplied by the caller.
double CNBTropModel::SlantDelay(double elev_deg, double zhd_m, double zwd_m)
{
    if (!m_ucReady || !ValidElevation(elev_deg)) return 0.0;
    return zhd_m * MapHydrostatic(elev_deg) + zwd_m * MapWet(elev_deg);
}

double HopfieldSeriesDelay(double P, double T, double e, double el, double h)
{
    const double Tk = T + 273.15;
    const double N[2] = {7.76e-5 * P / Tk, 0.373 * e / (Tk * Tk)};
    const double layer[2] = {40.136 + 0.14872 * T, 11.0}; // dry and wet layer heights, km
    const double r = h / 1000.0 + 6378.0;
    const double sE = std::sin(el), cE = std::cos(el);
    double delay = 0.0;
    for (int i = 0; i < 2; ++i) {
        const double hi = layer[i];
        // Path length in km from the receiver to the top of the layer; at the zenith it equals hi.
        const double ri = std::sqrt((r + hi) * (r + hi) - (r * cE) * (r * cE)) - r * sE;
        const double a = -sE / hi;
        const double b = -cE * cE / (2.0 * r * hi);
        // Coefficients of (1 + a x + b x^2)^4, the refractivity profile along the ray. The loop
        // integrates them term by term from 0 to ri. At the zenith this comes to hi / 5, so the 11
        // km wet layer counts as 2.2 km.
        const double alpha[9] = {1.0,
                                 4.0 * a,
                                 6.0 * a * a + 4.0 * b,
                                 4.0 * a * (a * a + 3.0 * b),
                                 a * a * a * a + 12.0 * a * a * b + 6.0 * b * b,
                                 4.0 * a * b * (a * a + 3.0 * b),
                                 b * b * (6.0 * a * a + 4.0 * b),
                                 4.0 * a * b * b * b,
                                 b * b * b * b};
        double sum = 0.0, rk = 1.0;
        for (int k = 1; k <= 9; ++k) {
            rk *= ri;
            sum += alpha[k - 1] / k * rk;
        }
        delay += 1000.0 * N[i] * sum;
    }
    return delay;
}

double SimpleHopfieldDelay(double P, double Tk, double e, double el, double h)
{
    const double eDeg = el / kDegToRad;
    // Adding 2.5 and 1.5 degrees squared under the roots keeps the sines above zero: at the
    // horizon they are taken at 2.5 degrees (dry) and 1.5 degrees (wet).
    return 1.552e-5 * P / Tk * (148.72 * Tk - 488.3552 - h) / std::sin(std::sqrt(eDeg * eDeg + 6.25) * kDegToRad) +
           0.0746512 * e / (Tk * Tk) * (11000.0 - h) / std::sin(std::sqrt(eDeg * eDeg + 2.25) * kDegToRad);
}
