// Prediction table of the non-broadcast BDGIM terms, generated from the
// published table by gnss/iono/tools/gen_bdgim_table.py.
#ifndef GNSS_IONO_BDGIM_TABLE_H
#define GNSS_IONO_BDGIM_TABLE_H

#include <cstdint>

constexpr int BDGIM_PERIODS = 12;
constexpr int BDGIM_NONBRD_TERMS = 17;

struct StBdgimNonBrdTerm_t {
    int8_t n;                    // degree
    int8_t m;                    // order; negative: the sine term of order |m|
    int16_t c0;                  // constant, 0.01 TECU
    int16_t a[BDGIM_PERIODS];    // cosine amplitudes, 0.01 TECU
    int16_t b[BDGIM_PERIODS];    // sine amplitudes, 0.01 TECU
};

// Periods in hundredths of a day.
extern const uint32_t g_auiBdgimPeriod[BDGIM_PERIODS];
extern const StBdgimNonBrdTerm_t g_astBdgimNonBrd[BDGIM_NONBRD_TERMS];

#endif
