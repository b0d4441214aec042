/*
 * Turns the coordinate-system text kept in the task database into a loaded state of the conversion
 * library. GetCurrentCoordinateJson fills the shared text buffer and has to run before
 * SetCoordinateSystem, which reads that buffer twice: for the library and for the vertical fitting
 * parameters. CoordSystemReset empties the buffer and both state slots again. Two independent
 * helpers shift a geographic position by an offset in metres and strip backslashes from a text.
 */
#include "tools/sqlite3/sql_model_cs.h"

#include <math.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "tools/log/log.h"
#include "tools/sqlite3/sql.h"

using namespace Taleso;

std::atomic<CoordSystemFileStatus_e> g_CoordSysStatus[2] = {{COORD_SYSTEM_NONE}, {COORD_SYSTEM_NONE}};
char coord_system_file[COORD_SYSTEM_FILE_SIZE];

int GetCurrentCoordinateJson(void)
{
    char buf[COORD_SYSTEM_FILE_SIZE] = {0};
    coord_system_file[0] = '\0';
    if (sql_get_string(sql_table[TASK_PARAM], "VALUE", "NAME", "CURRENT_COORDINATE", buf, sizeof(buf)) != 0) {
        LogWrite(LOG_INFO, "%s failed\r\n", "GetCurrentCoordinateJson");
        return -1;
    }
    // The result is not passed on: text that does not parse, or whose jsonCS is absent or too
    // long, still gives 0 here and leaves the buffer empty.
    DeSerCoordinateJson(buf, coord_system_file, sizeof(coord_system_file));
    LogWrite(LOG_INFO, "coord_system_file: %s\r\n", coord_system_file);
    return 0;
}

// The parsed text, or NULL (logged unless there was no text).
static cJSON *ParseStoredText(const char *json)
{
    if (json == nullptr)
        return nullptr;
    cJSON *root = cJSON_Parse(json);
    if (root == nullptr)
        LogWrite(LOG_INFO, "%s 解析失败\r\n", json);
    return root;
}

int DeSerCoordinateJson(const char *json, char *out, int size)
{
    cJSON *root = ParseStoredText(json);
    if (root == nullptr)
        return -1;
    const cJSON *cs = cJSON_GetObjectItemCaseSensitive(root, "jsonCS");
    // Longer text is not cut: a size of 2048 takes at most 2047 characters plus the terminator,
    // and otherwise out keeps its content.
    if (cJSON_IsString(cs) && strlen(cs->valuestring) < (size_t)size)
        memcpy(out, cs->valuestring, strlen(cs->valuestring) + 1);
    // cs points into root, so the copy has to come before this.
    cJSON_Delete(root);
    return 0;
}

void SetCoordinateSystem(std::atomic<CoordSystemFileStatus_e> *status, TLVerAdjustmentNew *adj)
{
    ChangeCSInterfaceType(false);
    int r = UCC_SetCoordSystem(coord_system_file);
    if (r != TL_PROJ_ERROR_CODE_OK) {
        LogWrite(LOG_INFO, "UCC_SetCoordSystem failed, error:%d\r\n", r);
        *status = COORD_SYSTEM_NONE;
        return;
    }
    *status = COORD_SYSTEM_OPENED;
    LogWrite(LOG_INFO, "UCC_SetCoordSystem sucess\r\n");
    // Without a fittingParameter object the decode still gives 0, and adj is handed over with the
    // values it already had.
    if (DecodeJsonFittingPara(coord_system_file, adj) == 0) {
        UCC_SetVerticalAdjustmentParameterNew(*adj);
        LogWrite(LOG_INFO, "UCC_SetVerticalAdjustmentParameterNew sucess\r\n");
    } else {
        LogWrite(LOG_INFO, "UCC_SetVerticalAdjustmentParameterNew error\r\n");
    }
}

static void FittingNumber(const cJSON *fit, const char *name, double *field)
{
    // A missing member comes back as NULL, which cJSON_IsNumber rejects, so the field stays
    // untouched.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(fit, name);
    if (cJSON_IsNumber(item))
        *field = item->valuedouble;
}

int DecodeJsonFittingPara(const char *json, TLVerAdjustmentNew *adj)
{
    cJSON *root = ParseStoredText(json);
    if (root == nullptr)
        return -1;
    const cJSON *fit = cJSON_GetObjectItemCaseSensitive(root, "fittingParameter");
    if (cJSON_IsObject(fit)) {
        FittingNumber(fit, "a0", &adj->a0);
        FittingNumber(fit, "a1", &adj->a1);
        FittingNumber(fit, "a2", &adj->a2);
        FittingNumber(fit, "a3", &adj->a3);
        FittingNumber(fit, "a4", &adj->a4);
        FittingNumber(fit, "a5", &adj->a5);
        FittingNumber(fit, "x0", &adj->x0);
        FittingNumber(fit, "y0", &adj->y0);
        const cJSON *method = cJSON_GetObjectItemCaseSensitive(fit, "method");
        if (cJSON_IsNumber(method))
            adj->method = method->valueint;
        const cJSON *use = cJSON_GetObjectItemCaseSensitive(fit, "use");
        if (cJSON_IsBool(use))
            adj->bVerAdj = cJSON_IsTrue(use);
    }
    cJSON_Delete(root);
    LogWrite(LOG_INFO, "a0:%lf\r\n", adj->a0);
    LogWrite(LOG_INFO, "a1:%lf\r\n", adj->a1);
    LogWrite(LOG_INFO, "a2:%lf\r\n", adj->a2);
    LogWrite(LOG_INFO, "a3:%lf\r\n", adj->a3);
    LogWrite(LOG_INFO, "a4:%lf\r\n", adj->a4);
    LogWrite(LOG_INFO, "a5:%lf\r\n", adj->a5);
    LogWrite(LOG_INFO, "x0:%lf\r\n", adj->x0);
    LogWrite(LOG_INFO, "y0:%lf\r\n", adj->y0);
    LogWrite(LOG_INFO, "method:%d\r\n", adj->method);
    LogWrite(LOG_INFO, "bVerAdj:%d\r\n", adj->bVerAdj);
    return 0;
}

void GetRtkPositionCompensation(const double *LBH, const double *delta, double *out)
{
    // Pi in single precision, as every stored position has been computed.
    const double pi = 3.141592502593994;
    const double a = 6378137.0;
    const double e2 = 0.0066943799901413165;
    // LBH holds the longitude first, so the latitude is index 1.
    double phi = LBH[1] * pi / 180;
    double lambda = LBH[0] * pi / 180;
    double h = LBH[2];
    double w = sqrt(1 - e2 * sin(phi) * sin(phi));
    // m is the radius of curvature along the meridian, for the north offset; n is the one across
    // it, for the east offset.
    double m = a * (1 - e2) / (w * w * w);
    double n = a / w;
    // An offset in metres divided by radius plus height is an angle in radians. At latitude 0 and
    // height 0, 1 m east is 1 / 6378137 rad, about 0.00000898 degrees. Towards the poles cos(phi)
    // nears 0 and the east term grows without bound.
    out[0] = (lambda + delta[0] / cos(phi) / (h + n)) * 180 / pi;
    out[1] = (phi + delta[1] / (h + m)) * 180 / pi;
    out[2] = h + delta[2];
}

void DeleteChar(char *text)
{
    if (text == nullptr)
        return;
    // The write position never passes the read position, so the text can be compacted in its own
    // buffer.
    char *to = text;
    for (const char *from = text; *from; from++)
        if (*from != '\\')
            *to++ = *from;
    *to = '\0';
}

void CoordSystemReset(void)
{
    UCC_SetCoordSystem(nullptr);
    coord_system_file[0] = '\0';
    g_CoordSysStatus[0] = COORD_SYSTEM_NONE;
    g_CoordSysStatus[1] = COORD_SYSTEM_NONE;
}
