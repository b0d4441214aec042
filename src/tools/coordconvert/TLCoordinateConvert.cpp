/*
 * Projects WGS84 latitude, longitude and height onto a local plane grid described by a JSON text,
 * and turns WGS84 Cartesian coordinates into angles. UCC_SetCoordSystem parses the ellipsoid,
 * optional datum shift and projection into one global record; each plane conversion then runs
 * datum shift, Transverse Mercator and height fit on it under g_cs_mutex. Load the coordinate
 * system first and the height fit second, because loading replaces the whole record, fit included.
 * Plane conversions take radians, while WGS84XYZToWGS84BLH returns degrees.
 */
#include "tools/coordconvert/TLCoordinateConvert.h"

#include <math.h>
#include <string.h>

#include <mutex>

#include <cjson/cJSON.h>

namespace Taleso {

namespace {

const double kWgs84A = 6378137.0;
const double kWgs84F = 1 / 298.257223563;

struct Ellipsoid {
    double a, f, e2;
};

// Transverse Mercator by Krueger's series to sixth order in n: well under a
// millimetre for any point within a few degrees of the central meridian.
struct TransverseMercator {
    // Angles are in radians. m0 is the unscaled northing at lat0, which TmForward subtracts so
    // that the origin lands on false_n.
    double lat0, lon0, k0, false_e, false_n;
    double e, A, alpha[6], m0;
};

struct CoordSystem {
    // False until a JSON text parses completely; plane conversions are refused while it is false.
    bool loaded;
    Ellipsoid ell;
    bool helmert;
    double t[3];    // metres
    double r[3][3]; // position-vector rotation, small-angle form
    double scale;   // 1 + ppm * 1e-6
    TransverseMercator tm;
    TLVerAdjustmentNew fit;
};

std::mutex g_cs_mutex;
CoordSystem g_cs;
bool g_interface_rtcm;

Ellipsoid MakeEllipsoid(double a, double f)
{
    Ellipsoid e;
    e.a = a;
    e.f = f;
    e.e2 = f * (2 - f);
    return e;
}

// Conformal latitude's northing term: A * xi for a point on the meridian.
double MeridianXi(const TransverseMercator &tm, double lat)
{
    double t = sinh(atanh(sin(lat)) - tm.e * atanh(tm.e * sin(lat)));
    double xi = atan(t);
    double sum = xi;
    for (int j = 1; j <= 6; j++)
        sum += tm.alpha[j - 1] * sin(2 * j * xi);
    return tm.A * sum;
}

// tm.lat0 must already be set, and m0 comes last because MeridianXi reads e, A and alpha.
void SetUpTm(TransverseMercator &tm, const Ellipsoid &ell)
{
    double n = ell.f / (2 - ell.f);
    double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    tm.e = sqrt(ell.e2);
    tm.A = ell.a / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);
    tm.alpha[0] = n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 + 7891 * n6 / 37800;
    tm.alpha[1] = 13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 - 1983433 * n6 / 1935360;
    tm.alpha[2] = 61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440;
    tm.alpha[3] = 49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600;
    tm.alpha[4] = 34729 * n5 / 80640 - 3418889 * n6 / 1995840;
    tm.alpha[5] = 212378941 * n6 / 319334400;
    tm.m0 = MeridianXi(tm, tm.lat0);
}

// Northing and easting of a point (radians) on the projection's ellipsoid.
void TmForward(const TransverseMercator &tm, double lat, double lon, double *northing, double *easting)
{
    // Wraps the difference to within half a turn: lon0 = 179 degrees and lon = -179 give 2, not
    // -358.
    double dl = remainder(lon - tm.lon0, 2 * M_PI);
    double t = sinh(atanh(sin(lat)) - tm.e * atanh(tm.e * sin(lat)));
    double xi1 = atan2(t, cos(dl));
    double eta1 = atanh(sin(dl) / sqrt(1 + t * t));
    double xi = xi1, eta = eta1;
    for (int j = 1; j <= 6; j++) {
        // Both sums use xi1 and eta1, the uncorrected values, so the growing xi must not feed into
        // its own terms or those of eta.
        xi += tm.alpha[j - 1] * sin(2 * j * xi1) * cosh(2 * j * eta1);
        eta += tm.alpha[j - 1] * cos(2 * j * xi1) * sinh(2 * j * eta1);
    }
    *northing = tm.false_n + tm.k0 * (tm.A * xi - tm.m0);
    *easting = tm.false_e + tm.k0 * tm.A * eta;
}

void GeodeticToCart(const Ellipsoid &ell, double lat, double lon, double h, double xyz[3])
{
    double s = sin(lat), c = cos(lat);
    double n = ell.a / sqrt(1 - ell.e2 * s * s);
    xyz[0] = (n + h) * c * cos(lon);
    xyz[1] = (n + h) * c * sin(lon);
    xyz[2] = (n * (1 - ell.e2) + h) * s;
}

// Fixed-point iteration on the latitude; each step gains a factor of about
// e^2 for any point outside the Earth's core.
void CartToGeodetic(const Ellipsoid &ell, const double xyz[3], double *lat, double *lon, double *h)
{
    double p = hypot(xyz[0], xyz[1]);
    double z = xyz[2];
    *lon = atan2(xyz[1], xyz[0]);
    if (p == 0 && z == 0) {
        *lat = 0;
        *h = -ell.a;
        return;
    }
    // This start is already exact for a point at height 0, so the loop only has to correct for
    // height.
    double phi = atan2(z, p * (1 - ell.e2));
    for (int i = 0; i < 50; i++) {
        double s = sin(phi);
        double n = ell.a / sqrt(1 - ell.e2 * s * s);
        double next = atan2(z + ell.e2 * n * s, p);
        bool done = fabs(next - phi) < 1e-15;
        phi = next;
        if (done)
            break;
    }
    // The height formula below does not divide by cos(phi), so it also holds at the poles, where p
    // is 0.
    double s = sin(phi);
    *lat = phi;
    *h = p * cos(phi) + z * s - ell.a * sqrt(1 - ell.e2 * s * s);
}

// Returns 0 or -1, so callers chain calls with || and stop at the first missing or non-numeric
// member; out is written only on success.
int NumberMember(const cJSON *obj, const char *name, double *out)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (!cJSON_IsNumber(item))
        return -1;
    *out = item->valuedouble;
    return 0;
}

int ReadEllipsoid(const cJSON *root, CoordSystem &cs)
{
    const cJSON *ell = cJSON_GetObjectItemCaseSensitive(root, "ellipsoid");
    double a, invf;
    if (!cJSON_IsObject(ell) || NumberMember(ell, "a", &a) || NumberMember(ell, "invf", &invf))
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    // Written as negated ranges so that NaN is rejected as well. An invf above 1 keeps f, and with
    // it e2, below 1.
    if (!(a > 0 && a < 1e8) || !(invf > 1 && invf < 1e9))
        return TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS;
    cs.ell = MakeEllipsoid(a, 1 / invf);
    return TL_PROJ_ERROR_CODE_OK;
}

int ReadHelmert(const cJSON *root, CoordSystem &cs)
{
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(root, "towgs84");
    cs.helmert = false;
    // Without towgs84 the WGS84 angles are used on the ellipsoid as they are.
    if (!arr)
        return TL_PROJ_ERROR_CODE_OK;
    int n = cJSON_IsArray(arr) ? cJSON_GetArraySize(arr) : 0;
    if (n != 3 && n != 7)
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    // A three-value array leaves the rotations and ppm at zero, giving the identity matrix and
    // scale 1.
    double v[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        const cJSON *item = cJSON_GetArrayItem(arr, i);
        if (!cJSON_IsNumber(item))
            return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
        v[i] = item->valuedouble;
        if (!isfinite(v[i]))
            return TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS;
    }
    // Rotations arrive in arc seconds: 1 becomes about 4.848e-6 rad.
    const double sec = M_PI / (180.0 * 3600.0);
    double rx = v[3] * sec, ry = v[4] * sec, rz = v[5] * sec;
    cs.helmert = true;
    memcpy(cs.t, v, sizeof(cs.t));
    double r[3][3] = {{1, -rz, ry}, {rz, 1, -rx}, {-ry, rx, 1}};
    memcpy(cs.r, r, sizeof(cs.r));
    cs.scale = 1 + v[6] * 1e-6;
    return TL_PROJ_ERROR_CODE_OK;
}

int ReadProjection(const cJSON *root, CoordSystem &cs)
{
    const cJSON *proj = cJSON_GetObjectItemCaseSensitive(root, "projection");
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(proj, "type");
    if (!cJSON_IsObject(proj) || !cJSON_IsString(type))
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    if (strcmp(type->valuestring, "TM") != 0)
        return TL_PROJ_ERROR_CODE_UNSUPPORT_PROJECT;
    TransverseMercator &tm = cs.tm;
    double lat0, lon0;
    // In the JSON x0 is the easting offset and y0 the northing offset, whereas the XYH that
    // ToPlane builds has the northing as x.
    if (NumberMember(proj, "lat0", &lat0) || NumberMember(proj, "lon0", &lon0) || NumberMember(proj, "k0", &tm.k0) ||
        NumberMember(proj, "x0", &tm.false_e) || NumberMember(proj, "y0", &tm.false_n))
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    if (!(fabs(lat0) < 90) || !(fabs(lon0) <= 180) || !(tm.k0 > 0 && tm.k0 < 10) || !isfinite(tm.false_e) ||
        !isfinite(tm.false_n))
        return TL_PROJ_ERROR_CODE_INVAILD_PROJ_PARAMETERS;
    tm.lat0 = lat0 * M_PI / 180;
    tm.lon0 = lon0 * M_PI / 180;
    // Needs cs.ell, so ReadEllipsoid must have run before.
    SetUpTm(tm, cs.ell);
    return TL_PROJ_ERROR_CODE_OK;
}

int ParseCoordSystem(const char *jsonCS, CoordSystem &cs)
{
    cJSON *root = jsonCS ? cJSON_Parse(jsonCS) : nullptr;
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    }
    int r = ReadEllipsoid(root, cs);
    if (r == TL_PROJ_ERROR_CODE_OK)
        r = ReadHelmert(root, cs);
    if (r == TL_PROJ_ERROR_CODE_OK)
        r = ReadProjection(root, cs);
    cJSON_Delete(root);
    return r;
}

// Subtracts a quadratic surface centred on (x0, y0): with a0 = 1.5 and the other coefficients 0, a
// height of 100 becomes 98.5. A method other than 0 leaves the height unchanged.
double FittedHeight(const TLVerAdjustmentNew &fit, double x, double y, double h)
{
    if (!fit.bVerAdj || fit.method != 0)
        return h;
    double dx = x - fit.x0, dy = y - fit.y0;
    return h - (fit.a0 + fit.a1 * dx + fit.a2 * dy + fit.a3 * dx * dx + fit.a4 * dx * dy + fit.a5 * dy * dy);
}

int ToPlane(const CoordSystem &cs, const BLH &blh, XYH &xyh)
{
    double lat = blh.b, lon = blh.l, h = blh.h;
    if (cs.helmert) {
        static const Ellipsoid wgs84 = MakeEllipsoid(kWgs84A, kWgs84F);
        double w[3], d[3], l[3];
        GeodeticToCart(wgs84, lat, lon, h, w);
        // Undoes w = t + scale * R * l: shift and scale come off here, then the transpose of R
        // stands in for its inverse, from which it differs only by products of the small angles.
        for (int i = 0; i < 3; i++)
            d[i] = (w[i] - cs.t[i]) / cs.scale;
        for (int i = 0; i < 3; i++)
            l[i] = cs.r[0][i] * d[0] + cs.r[1][i] * d[1] + cs.r[2][i] * d[2];
        CartToGeodetic(cs.ell, l, &lat, &lon, &h);
    }
    double x, y;
    TmForward(cs.tm, lat, lon, &x, &y);
    xyh = XYH(x, y, FittedHeight(cs.fit, x, y, h));
    return TL_PROJ_ERROR_CODE_OK;
}

} // namespace

double AngleUtil::Angle2Radian(double degrees)
{
    return degrees * M_PI / 180.0;
}

void ChangeCSInterfaceType(bool rtcm)
{
    std::lock_guard<std::mutex> lock(g_cs_mutex);
    g_interface_rtcm = rtcm;
}

int UCC_SetCoordSystem(const char *jsonCS)
{
    CoordSystem cs = CoordSystem();
    int r = ParseCoordSystem(jsonCS, cs);
    cs.loaded = r == TL_PROJ_ERROR_CODE_OK;
    std::lock_guard<std::mutex> lock(g_cs_mutex);
    // A failed parse is stored too: the previous system is dropped and plane conversions fail
    // until a valid one is set.
    g_cs = cs;
    return r;
}

int UCC_SetVerticalAdjustmentParameterNew(const TLVerAdjustmentNew &adj)
{
    std::lock_guard<std::mutex> lock(g_cs_mutex);
    g_cs.fit = adj;
    return TL_PROJ_ERROR_CODE_OK;
}

int WGS84LBHToPlanexyh(BLH blh, XYH &xyh)
{
    // Reset first so that a failed call never leaves the caller's old coordinates in xyh.
    xyh = XYH();
    // b is in radians; a latitude of 45 passed in degrees lies beyond pi/2 and is refused here.
    if (!isfinite(blh.b) || !isfinite(blh.l) || !isfinite(blh.h) || fabs(blh.b) > M_PI / 2)
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    std::lock_guard<std::mutex> lock(g_cs_mutex);
    if (!g_cs.loaded)
        return TL_PROJ_ERROR_CODE_INVAILD_CS_PARA;
    return ToPlane(g_cs, blh, xyh);
}

int WGS84LBHToPlanexyh(BLH blh, XYH &xyh, int &status)
{
    status = WGS84LBHToPlanexyh(blh, xyh);
    return status;
}

// The point (6378137, 0, 0) gives B = 0, L = 0 and H = 0; H is in metres.
void WGS84XYZToWGS84BLH(double x, double y, double z, double *B, double *L, double *H)
{
    static const Ellipsoid wgs84 = MakeEllipsoid(kWgs84A, kWgs84F);
    double xyz[3] = {x, y, z};
    double lat, lon;
    CartToGeodetic(wgs84, xyz, &lat, &lon, H);
    *B = lat * 180.0 / M_PI;
    *L = lon * 180.0 / M_PI;
}

} // namespace Taleso
