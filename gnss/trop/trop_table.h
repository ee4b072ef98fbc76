// Coefficient table of the troposphere model, generated from the published
// UNB3 and Niell tables by gnss/trop/tools/gen_trop_table.py.
#ifndef GNSS_TROP_TROP_TABLE_H
#define GNSS_TROP_TROP_TABLE_H

constexpr int TROP_TABLE_QUANTITIES = 11;
constexpr int TROP_TABLE_LATITUDES = 5;  // 15, 30, 45, 60, 75 degrees

struct StTropTableRow_t {
    double avg[TROP_TABLE_LATITUDES];
    double amp[TROP_TABLE_LATITUDES];  // seasonal amplitude (0 for the wet Niell terms)
};

// Index q - 1 for quantity q: 1 P, 2 T, 3 e, 4 beta, 5 lambda, 6-8 Niell
// hydrostatic a, b, c, 9-11 Niell wet a, b, c.
extern const StTropTableRow_t g_astTropTable[TROP_TABLE_QUANTITIES];

#endif
