// Ear-clipping triangulation of one simple ring without holes: a port of
// mapbox earcut (ISC licence, Mapbox) that gives the same index list as the
// library for the same ring, so areas summed over its triangles agree to the
// last bit with the library's.
#ifndef TOOLS_EARCUT_EARCUT_H
#define TOOLS_EARCUT_EARCUT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// xy holds n points as x0, y0, x1, y1, ... in drawing order, either winding,
// the first point not repeated at the end. indices receives three vertex
// numbers per triangle (counter-clockwise order of the library); empty when
// the ring has fewer than three usable points.
void earcut(const double *xy, uint32_t n, std::vector<uint32_t> &indices);

#endif
