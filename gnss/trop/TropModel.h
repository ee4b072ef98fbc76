// Troposphere models: the abstract CTropModel and the UNB3 model with Niell
// mapping functions, CNBTropModel. Elevations in degrees, delays in metres.
#ifndef GNSS_TROP_TROPMODEL_H
#define GNSS_TROP_TROPMODEL_H

#include <cstdint>

// Value of table quantity 1..11 (1 P hPa, 2 T K, 3 e hPa, 4 beta K/m,
// 5 lambda, 6-8 Niell hydrostatic a, b, c, 9-11 Niell wet a, b, c) at a day of
// year and latitude in degrees. 0 for a quantity outside 1..11.
double TropModelTableValue(int dayOfYear, int quantity, double lat_deg);

// Slant delay (m) of the modified Hopfield model as the nine-term series of
// Goad and Goodman: pressure (hPa), temperature (deg C), water vapour
// pressure (hPa), elevation (rad) and height (m) of the receiver.
double HopfieldSeriesDelay(double P_hPa, double T_C, double e_hPa, double el_rad, double h_m);
// Slant delay (m) of the simple Hopfield form (temperature in K).
double SimpleHopfieldDelay(double P_hPa, double T_K, double e_hPa, double el_rad, double h_m);

class CTropModel {
public:
    CTropModel() = default;
    virtual ~CTropModel() = default;

    // Total slant delay from the model's own zenith delays; the integer and
    // the trailing values are not used. 0 when not ready or elev < 0.
    virtual double GetDelay(int unused, double elev_deg, double unused2 = 0.0, double unused3 = 0.0);
    // Temperature in degrees Celsius, pressure in hPa, relative humidity in percent.
    virtual void SetMeteo(const double* pTemp_C, const double* pPress_hPa, const double* pHumidity_pct);
    virtual void SetHeight(const double* pHeight_m);
    virtual void SetLatitude(const double* pLat_deg);
    virtual void SetDayOfYear(const int* pDay);
    virtual double ZenithHydrostatic() = 0;
    virtual double ZenithWet() = 0;
    virtual double MapHydrostatic(double elev_deg) = 0;
    virtual double MapWet(double elev_deg) = 0;
    virtual double SlantDelay(double elev_deg, double zhd_m, double zwd_m) = 0;

    bool IsReady() const { return m_ucReady != 0; }
    double Temperature_K() const { return m_dTemp_K; }
    double Pressure_hPa() const { return m_dPress_hPa; }
    double WaterVapour() const { return m_dHumidity; }

protected:
    uint8_t m_ucReady = 0;
    double m_dTemp_K = 0.0;
    double m_dPress_hPa = 0.0;
    double m_dHumidity = 0.0;  // water-vapour pressure (hPa) or relative humidity
};

class CNBTropModel : public CTropModel {
public:
    CNBTropModel();
    ~CNBTropModel() override = default;

    void Reset();
    void SetMeteo(const double* pTemp_C, const double* pPress_hPa, const double* pHumidity_pct) override;
    void SetHeight(const double* pHeight_m) override;
    void SetLatitude(const double* pLat_deg) override;
    void SetDayOfYear(const int* pDay) override;
    double ZenithHydrostatic() override;
    double ZenithWet() override;
    double MapHydrostatic(double elev_deg) override;
    double MapWet(double elev_deg) override;
    double SlantDelay(double elev_deg, double zhd_m, double zwd_m) override;

    bool UsesModelMeteo() const { return m_ucModelMeteo != 0; }

private:
    void Update();
    double Gm() const;
    double Table(int quantity) const { return TropModelTableValue(m_iDayOfYear, quantity, m_dLatitude_deg); }

    uint8_t m_ucModelMeteo = 0;
    double m_dHeight_m = 0.0;
    double m_dLatitude_deg = 0.0;
    int m_iDayOfYear = 0;
    uint8_t m_ucMeteoSet = 0;
    uint8_t m_ucLatSet = 0;
    uint8_t m_ucHeightSet = 0;
    uint8_t m_ucDayValid = 0;
};

#endif
