/*
 * Range-checked lookups into the SBAS tables: a bad index gives false or -1.0 instead of a read
 * outside the table.
 */
#include "gnss/sbas/sbas_tables.h"

bool SbasIgpPosition(int band, int bit, StSbasIgpPos_t* pstPos)
{
    if (band < 0 || band >= SBAS_IGP_BANDS) return false;
    // bit counts from 1, so bit 1 reads entry 0.
    if (bit < 1 || bit > g_aucSbasIgpBandSize[band]) return false;
    if (pstPos) *pstPos = g_astSbasIgpBand[band][bit - 1];
    return true;
}

double SbasUdreVariance(int udrei)
{
    if (udrei < 0 || udrei > 13) return -1.0;
    return g_adSbasUdreVariance[udrei];
}

double SbasGiveVariance(int givei)
{
    if (givei < 0 || givei > 14) return -1.0;
    return g_adSbasGiveVariance[givei];
}
