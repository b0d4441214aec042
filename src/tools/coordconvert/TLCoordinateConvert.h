// Coordinate conversion: our stand-in for libTLCoordinateConvert, with the
// calls, records and result codes the survey code uses. A device build can
// link the vendor library instead (RECEIVER_COORD_LIB in CMakeLists.txt).
//
// "jsonCS", the coordinate-system text this stand-in loads (a JSON object):
//   "ellipsoid":  {"a": semi-major axis (m), "invf": inverse flattening}
//   "towgs84":    optional, [dx, dy, dz] or [dx, dy, dz, rx, ry, rz, s]: the
//                 local datum to WGS84 as PROJ's +towgs84 writes it
//                 (position-vector rotations; metres, arc-seconds, ppm).
//                 A conversion from WGS84 applies it the opposite way.
//   "projection": {"type": "TM", "lat0", "lon0" (degrees), "k0" (scale),
//                  "x0" false easting, "y0" false northing (m)}
//   "fittingParameter": read by the caller and handed over through
//                 UCC_SetVerticalAdjustmentParameterNew, not read here.
// Plane output: x is the northing and y the easting (the surveying
// convention); h is the local ellipsoidal height (WGS84's without "towgs84")
// less the vertical fitting. Fitting method 0:
//   h -= a0 + a1*dx + a2*dy + a3*dx*dx + a4*dx*dy + a5*dy*dy,
//   dx = x - x0, dy = y - y0 (m); other methods leave h as it is.
// A missing or mistyped member gives TL_PROJ_ERROR_CODE_INVAILD_CS_PARA, a
// projection other than "TM" TL_PROJ_ERROR_CODE_UNSUPPORT_PROJECT, values out
// of range TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS. A refused load leaves
// no system loaded. Loads and conversions may run in any threads: they are
// serialised here.
#ifndef TOOLS_COORDCONVERT_TLCOORDINATECONVERT_H
#define TOOLS_COORDCONVERT_TLCOORDINATECONVERT_H

namespace Taleso {

enum TL_PROJ_ERROR_CODE {
    TL_ERROR_INVALID_RTCM_PARAM = -2,
    TL_ERROR_NOT_USE_RTCM = -1,
    TL_PROJ_ERROR_CODE_OK = 0,
    TL_PROJ_ERROR_CODE_UNSUPPORT_PROJECT = 1,
    TL_PROJ_ERROR_CODE_INVAILD_CS_PARA = 2,
    TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS = 3,
};

// Latitude and longitude in radians, ellipsoidal height in metres.
struct BLH {
    double b, l, h;
    BLH() : b(0), l(0), h(0) {}
    BLH(double b_, double l_, double h_) : b(b_), l(l_), h(h_) {}
};

// Plane coordinates and height in metres in the loaded system.
struct XYH {
    double x, y, h;
    XYH() : x(0), y(0), h(0) {}
    XYH(double x_, double y_, double h_) : x(x_), y(y_), h(h_) {}
};

// Vertical fitting; the defaults apply none.
struct TLVerAdjustmentNew {
    bool bVerAdj;
    int method;
    double a0, a1, a2, a3, a4, a5;
    double x0, y0;
    TLVerAdjustmentNew()
        : bVerAdj(false), method(0), a0(0), a1(0), a2(0), a3(0), a4(0), a5(0), x0(0), y0(0)
    {
    }
};

class AngleUtil {
public:
    static double Angle2Radian(double degrees);
};

// Kept for the vendor interface; the stand-in has one interface only.
void ChangeCSInterfaceType(bool rtcm);
// A TL_PROJ_ERROR_CODE; the fitting is reset to none by every load.
int UCC_SetCoordSystem(const char *jsonCS);
int UCC_SetVerticalAdjustmentParameterNew(const TLVerAdjustmentNew &adj);
// TL_PROJ_ERROR_CODE_OK, or INVAILD_CS_PARA with xyh all 0 when no system is
// loaded or a value is not finite. The three-argument form also puts the
// result into status.
int WGS84LBHToPlanexyh(BLH blh, XYH &xyh);
int WGS84LBHToPlanexyh(BLH blh, XYH &xyh, int &status);
// WGS84 ECEF (m) to latitude, longitude (degrees) and ellipsoidal height (m).
void WGS84XYZToWGS84BLH(double x, double y, double z, double *B, double *L, double *H);

} // namespace Taleso

#endif
