// Geoid undulation (height of the geoid above the WGS-84 ellipsoid) from the
// platform's quarter-degree grid, interpolated with natural cubic splines over
// a 4 x 4 neighbourhood, or a user value when one is set.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Makes `value` (metres) the undulation returned from now on; returns it.
float SetUndulation(float value);
// Returns to the grid (the stored user value stays).
void ResetUndulation(void);
// 1 when the grid is open. Opens it on demand (file named by the environment
// variable VELMARO_DATA_NAME), at most 5 attempts per process.
int CanGetUndulationData(void);
// Undulation in metres at a latitude and longitude in degrees: the user
// value, 0 without a grid, 15.724 / -29.849 near the poles, 999999 for a
// position outside the grid's index range (or not a number).
float GetUndulation(double latitude, double longitude);

// Natural cubic spline through y[0..n-1] (samples numbered from 1): r gets
// the second-derivative terms, q is work space; both hold n values.
void INITSP(float y[], int n, float r[], float q[]);
// The spline at the 1-based position x.
float SPLINE(float x, float y[], int n, float r[]);
// Largest integer not above x, as 16 bits.
short IFRAC(float x);
// Bilinear value of the grid at the 1-based fractional position (x row,
// y column), clamped to the grid's edges.
float BILIN(void* handle, int rows, int columns, float x, float y);

#ifdef __cplusplus
}
#endif
