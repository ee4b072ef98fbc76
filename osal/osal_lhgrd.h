// Geoid grid reader of the platform layer.
//
// The grid file is a GTX file: a 40-byte big-endian header (south latitude,
// west longitude, latitude step, longitude step as doubles; rows and columns
// as 32-bit integers) followed by rows x columns big-endian 32-bit floats in
// metres, south row first. Only 0.25-degree grids that span all longitudes
// are served.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StLhGrid_t StLhGrid_t;

// Opens and loads a grid file; null when it cannot be read or is not a
// usable grid. A handle stays valid until CloseLHGRD.
StLhGrid_t* GetHandleOfLHGRD(char const* name);

// The undulation in centimetres at latitude -90 + row/4 and longitude
// -1 + column/4 degrees (longitudes wrap; latitudes outside the grid take the
// nearest row). 0 for an unknown handle.
int GetDataFromLHGRD(StLhGrid_t* handle, int row, int column);

// Releases a grid; unknown handles are ignored.
void CloseLHGRD(StLhGrid_t* handle);

#ifdef __cplusplus
}
#endif
