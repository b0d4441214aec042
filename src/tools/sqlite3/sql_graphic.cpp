/*
 * Turns the figure being drawn into one database row and turns stored rows back into figures. On
 * confirm, each vertex and then the measure list is printed to JSON through JsonPrintWhole, and
 * GraphicInsert numbers the row only once both texts are complete. Reading back goes through
 * DeSerJsonMarkInfo, which recovers the measures from the same type codes the writer used. The
 * row, polyline and polygon counters are plain statics shared by GraphicInsert and ClearGraphicId,
 * while g_DrawPolygon is guarded by draw_mutex.
 */
#include "tools/sqlite3/sql_graphic.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <cjson/cJSON.h>

#include "common/devdebug/devdebug.h"
#include "tools/log/log.h"
#include "tools/sqlite3/sql.h"

std::vector<DrawPolygon> g_PolylineVector;
std::vector<DrawPolygon> g_PolygonVector;

// Atomic, so one thread can set it while another reads it without a lock.
static std::atomic<int> g_MeasureDisplayLibType{DISPLAY_LIB_TYPE_POINT};
// The last number used of each sort, 0 before the first; GraphicInsert increments before use, so
// numbering starts at 1.
static int row_id = 0;
static int polyline_id = 0;
static int polygon_id = 0;

// Room reserved in each figure list.
#define GRAPHIC_LIST_RESERVE 10000

void SetMeasureDisplayLibType(MeasureDisplayLibType type)
{
    g_MeasureDisplayLibType.store(type);
}

MeasureDisplayLibType GetMeasureDisplayLibType(void)
{
    return (MeasureDisplayLibType)g_MeasureDisplayLibType.load();
}

// GraphicInsert overwrites a counter only when the table yields a number above 0. With an empty
// table the old values would carry on, so without this reset a new task would continue the
// numbering of the previous one.
void ClearGraphicId(void)
{
    row_id = 0;
    polyline_id = 0;
    polygon_id = 0;
}

void DrawClearPoints(void)
{
    pthread_mutex_lock(&draw_mutex);
    g_DrawPolygon = DrawPolygon{};
    pthread_mutex_unlock(&draw_mutex);
}

// ---- JSON texts -------------------------------------------------------------

int JsonPrintWhole(const cJSON *item, char *out, size_t size)
{
    // out is emptied before anything can fail, so a caller that ignores the result finds an empty
    // string and not stale text.
    if (out == NULL || size == 0)
        return -1;
    out[0] = '\0';
    char *text = item != NULL ? cJSON_PrintUnformatted(item) : NULL;
    if (text == NULL)
        return -1;
    size_t n = strlen(text);
    // Strictly less, because the NUL needs a byte too: with size 2048 a text of 2047 characters
    // fits and one of 2048 is refused.
    int rc = n < size ? 0 : -1;
    if (rc == 0)
        memcpy(out, text, n + 1);
    else
        LogWrite(LOG_INFO, "json text of %zu characters does not fit %zu\r\n", n, size - 1);
    // The printed text belongs to this function and is released whether or not it was copied.
    cJSON_free(text);
    return rc;
}

// Selects the type the field is read as in GenerateJsonString_Points: double, int32_t or bool.
typedef enum { MEMBER_NUMBER, MEMBER_INT, MEMBER_BOOL } MemberKind;

typedef struct {
    const char *name;
    MemberKind kind;
    size_t offset;
} PointMember;

// The field name is also the JSON key, so renaming a field of DrawPointInfo_t changes the stored
// text. The macro must match the field's declared type: PM_NUM on an int32_t would read eight
// bytes where the field has four.
#define PM_NUM(f) {#f, MEMBER_NUMBER, offsetof(DrawPointInfo_t, f)}
#define PM_INT(f) {#f, MEMBER_INT, offsetof(DrawPointInfo_t, f)}
#define PM_BOOL(f) {#f, MEMBER_BOOL, offsetof(DrawPointInfo_t, f)}

// The members of a POINTS object, in the controller's order.
static const PointMember kPointMembers[] = {
    PM_NUM(GDOP), PM_NUM(HDOP), PM_NUM(PDOP), PM_NUM(TDOP), PM_NUM(VDOP), PM_NUM(ant_height),
    PM_INT(ant_type_id), PM_INT(attributeId), PM_NUM(b), PM_NUM(l), PM_NUM(h), PM_NUM(base_dh),
    PM_NUM(base_dx), PM_NUM(base_dy), PM_INT(choose_flag), PM_INT(coord_type), PM_NUM(currentB),
    PM_NUM(currentL), PM_NUM(currentH), PM_NUM(currentX), PM_NUM(currentY), PM_NUM(currentZ),
    PM_BOOL(delete_mark), PM_NUM(depth), PM_INT(device_id), PM_NUM(diffDelayed), PM_INT(diffType),
    PM_NUM(elevation_cutoff_angle), PM_INT(feature_id), PM_INT(fixed_position), PM_NUM(horizontalAngle),
    PM_INT(id), PM_INT(is_base), PM_INT(itsbase), PM_NUM(knownH), PM_NUM(knownX), PM_NUM(knownY),
    PM_NUM(lastPointDistance), PM_INT(map_control_point_info_id), PM_INT(measure_method),
    PM_INT(observe_sat), PM_INT(pointType), PM_INT(position), PM_NUM(rms), PM_NUM(slopeDistance),
    PM_INT(stake_lid), PM_INT(stake_pid), PM_INT(stake_status), PM_INT(station_type), PM_INT(subType),
    PM_INT(surveyCount), PM_INT(surveyTime), PM_NUM(totalAntHeight), PM_NUM(underWaterH),
    PM_NUM(underWaterZ), PM_BOOL(useBathymeter), PM_BOOL(useCamera), PM_BOOL(useLaser), PM_BOOL(useTilt),
    PM_INT(used_sat), PM_NUM(verticalAngle), PM_BOOL(vrsBase), PM_NUM(waterDepth), PM_NUM(waterSurfaceH),
    PM_NUM(waterSurfaceZ), PM_NUM(wx), PM_NUM(wy), PM_NUM(wz), PM_NUM(x), PM_NUM(y), PM_NUM(z),
    PM_NUM(xprecise), PM_NUM(yprecise), PM_NUM(zprecise), PM_BOOL(zeroOfBLH), PM_BOOL(zeroOfXYZ),
};
// Stops the build when an entry is added or dropped without changing the count; it does not notice
// a wrong kind or a repeated name.
static_assert(sizeof(kPointMembers) / sizeof(kPointMembers[0]) == 76, "a POINTS object has 76 members");

// Walks kPointMembers and reads each field at its byte offset from the start of the struct, so a
// new member needs a table entry and no code here. The first member that cannot be added ends the
// loop and nothing is printed.
int GenerateJsonString_Points(char *strout, const DrawPointInfo_t &draw_point_info)
{
    if (strout == NULL)
        return -1;
    cJSON *obj = cJSON_CreateObject();
    bool built = obj != NULL;
    const char *base = (const char *)&draw_point_info;
    for (const PointMember &m : kPointMembers) {
        if (!built)
            break;
        const char *field = base + m.offset;
        cJSON *v = NULL;
        if (m.kind == MEMBER_NUMBER)
            v = cJSON_AddNumberToObject(obj, m.name, *(const double *)field);
        else if (m.kind == MEMBER_INT)
            v = cJSON_AddNumberToObject(obj, m.name, *(const int32_t *)field);
        else
            v = cJSON_AddBoolToObject(obj, m.name, *(const bool *)field);
        built = v != NULL;
    }
    int rc = built ? JsonPrintWhole(obj, strout, GRAPHIC_POINT_JSON_SIZE) : -1;
    // Reached on success and failure alike; cJSON_Delete accepts NULL, so a failed create needs no
    // branch of its own.
    cJSON_Delete(obj);
    if (rc == 0)
        DebugInfo("Get points json:%s\r\n", strout);
    return rc;
}

// For the measured entries type is measure + 1, which is what lets DeSerJsonMarkInfo index by
// type.
typedef struct {
    int type;
    int measure; // index into the four measures, -1 for an empty entry
    bool visible;
} MarkEntry;

// Measures by index: Perimeter2D, Perimeter3D, Area2D, Area3D.
static const MarkEntry kPolylineMarks[] = {{1, 0, true}, {2, 1, true}, {5, -1, false}};
// The order here is the order in the text: Area2D, Perimeter2D, Area3D, Perimeter3D, then two
// entries with empty text.
static const MarkEntry kPolygonMarks[] = {{3, 2, true}, {1, 0, true}, {4, 3, true},
                                          {2, 1, true}, {6, -1, true}, {5, -1, false}};

// Picks the entry table by drawtype and prints each measure as a string, not as a JSON number. For
// a polyline with Perimeter2D 12.5 the first entry is {"text":"12.5","type":1,"visible":true}.
// Another drawtype leaves count at 0 and yields "[]" with result 0.
int GenerateJsonString_MARKINFO(char *strout, MeasureDrawType drawtype, void *data)
{
    if (strout == NULL || data == NULL)
        return -1;
    const DrawPolygon *poly = (const DrawPolygon *)data;
    const double measures[4] = {poly->Perimeter2D, poly->Perimeter3D, poly->Area2D, poly->Area3D};
    const MarkEntry *marks = NULL;
    size_t count = 0;
    if (drawtype == DRAW_TYPE_POLYLINE) {
        marks = kPolylineMarks;
        count = sizeof(kPolylineMarks) / sizeof(kPolylineMarks[0]);
    } else if (drawtype == DRAW_TYPE_POLYGON) {
        marks = kPolygonMarks;
        count = sizeof(kPolygonMarks) / sizeof(kPolygonMarks[0]);
    }
    cJSON *list = cJSON_CreateArray();
    bool built = list != NULL;
    for (size_t i = 0; built && i < count; i++) {
        char text[40] = "";
        if (marks[i].measure >= 0)
            snprintf(text, sizeof(text), "%.16g", measures[marks[i].measure]);
        cJSON *entry = cJSON_CreateObject();
        // The entry joins the list before it is filled, so the list owns it and the single
        // cJSON_Delete below frees it even when a later member fails.
        built = entry != NULL && cJSON_AddItemToArray(list, entry) &&
                cJSON_AddStringToObject(entry, "text", text) != NULL &&
                cJSON_AddNumberToObject(entry, "type", marks[i].type) != NULL &&
                cJSON_AddBoolToObject(entry, "visible", marks[i].visible) != NULL;
    }
    int rc = built ? JsonPrintWhole(list, strout, GRAPHIC_MARKINFO_SIZE) : -1;
    cJSON_Delete(list);
    if (rc == 0)
        DebugInfo("Get MARKINFO json:%s\r\n", strout);
    return rc;
}

// Entries may come in any order, since each is placed by its type. A measure with no entry keeps
// the value pPolygon already had, and the result is still 0.
int DeSerJsonMarkInfo(const char *json, DrawPolygon_t *pPolygon)
{
    if (json == NULL || pPolygon == NULL)
        return -1;
    cJSON *root = cJSON_Parse(json);
    if (root == NULL) {
        LogWrite(LOG_INFO, "%s 解析失败\r\n", json);
        return -1;
    }
    if (!cJSON_IsArray(root)) {
        LogWrite(LOG_INFO, "Json根元素不是数组\r\n");
        cJSON_Delete(root);
        return -1;
    }
    // Slot 0 is a filler so that the type code is the index: type 3 writes Area2D.
    double *measure[5] = {NULL, &pPolygon->Perimeter2D, &pPolygon->Perimeter3D, &pPolygon->Area2D,
                          &pPolygon->Area3D};
    const cJSON *entry = NULL;
    cJSON_ArrayForEach(entry, root)
    {
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(entry, "type");
        const cJSON *s = cJSON_GetObjectItemCaseSensitive(entry, "text");
        int type = cJSON_IsNumber(t) ? t->valueint : 0;
        char text[64] = "";
        if (cJSON_IsString(s) && s->valuestring != NULL)
            snprintf(text, sizeof(text), "%s", s->valuestring);
        // The range check keeps types 5 and 6, and the 0 given to an entry without a numeric type,
        // from indexing the array. Empty text reads as 0.
        if (type >= 1 && type <= 4)
            *measure[type] = strtod(text, NULL);
    }
    cJSON_Delete(root);
    return 0;
}

// ---- rows -------------------------------------------------------------------

// Polylines and polygons: the TYPE code, the name's letter and the counter
// of each.
typedef struct {
    Graphic_Type type;
    char letter;
    int *counter;
    const char *log_name;
} GraphicKind;

// counter points at the static itself, so incrementing through it advances the count for that kind
// of figure. GraphicInsert indexes this table by position: polyline first, polygon second.
static const GraphicKind kGraphicKinds[] = {
    {POLYLINE, 'L', &polyline_id, "POLYLINE"},
    {POLYGON, 'S', &polygon_id, "POLYGON"},
};

// Takes each number from the table when it has one, else from the counter in memory. If the
// highest ID is 7 and the newest polyline has iconIndex 3, the next polyline gets ID 8, iconIndex
// 4 and the name "L4". Polygons count separately, so "S4" can exist beside it.
int GraphicInsert(MeasureDrawType drawtype, const std::string &points, const char *markinfo)
{
    if (drawtype != DRAW_TYPE_POLYLINE && drawtype != DRAW_TYPE_POLYGON)
        return -1;
    Graphic_t row;
    int last = sql_get_int_last_one(sql_table[GRAPHIC], "ID");
    if (last > 0) {
        row_id = last;
        LogWrite(LOG_INFO, "sql get graphic rowID = %d \r\n", row_id);
    }
    row.ID = ++row_id;
    const GraphicKind *kind = &kGraphicKinds[drawtype == DRAW_TYPE_POLYLINE ? 0 : 1];
    row.TYPE = kind->type;
    last = sql_get_int_last_one(sql_table[GRAPHIC], "iconIndex", "TYPE", kind->type);
    if (last > 0) {
        *kind->counter = last;
        LogWrite(LOG_INFO, "sql get %s ID = %d \r\n", kind->log_name, last);
    }
    row.iconIndex = ++*kind->counter;
    snprintf(row.NAME, sizeof(row.NAME), "%c%d", kind->letter, row.iconIndex);
    // MARKINFO has the same 1024 bytes as GRAPHIC_MARKINFO_SIZE, so a text from
    // GenerateJsonString_MARKINFO is never cut here. NULL leaves the column text empty.
    if (markinfo != NULL)
        snprintf(row.MARKINFO, sizeof(row.MARKINFO), "%s", markinfo);
    row.points = points;
    return sql_insert(sql_table[GRAPHIC], row);
}

// Both texts are built before the insert, so a vertex or measure list that fails to print returns
// with the figure still in g_DrawPolygon and no row number used.
int DrawConfirmAndSave(void)
{
    MeasureDrawType type = GetMeasureDrawType();
    if (type != DRAW_TYPE_POLYLINE && type != DRAW_TYPE_POLYGON)
        return -1;
    std::string points = "[";
    size_t n = g_DrawPolygon.Points.size();
    char text[GRAPHIC_POINT_JSON_SIZE];
    for (size_t i = 0; i < n; i++) {
        const DrawPoint &p = g_DrawPolygon.Points[i];
        // Codes the controller gives a point measured on the device.
        DrawPointInfo_t info = {};
        // Members not set here stay zero or false from the initialiser, yet still appear in the
        // text.
        info.x = p.x; info.y = p.y; info.z = p.z;
        info.b = p.B; info.l = p.L; info.h = p.H;
        info.coord_type = 2; info.pointType = 15; info.diffType = 200;
        if (GenerateJsonString_Points(text, info) != 0) {
            LogWrite(LOG_INFO, "confirm: vertex %zu has no whole json text, nothing stored\r\n", i);
            return -1;
        }
        printf("str:%s\r\n", text);
        points += text;
        // Commas go only between vertices, as JSON allows none after the last: three vertices get
        // two.
        if (i + 1 < n)
            points += ",";
    }
    points += "]";
    printf("points json str:%s\r\n", points.c_str());
    char markinfo[GRAPHIC_MARKINFO_SIZE] = {};
    if (GenerateJsonString_MARKINFO(markinfo, type, &g_DrawPolygon) != 0) {
        LogWrite(LOG_INFO, "confirm: measure list has no whole json text, nothing stored\r\n");
        return -1;
    }
    GraphicInsert(type, points, markinfo);
    // Reset directly and not through DrawClearPoints, which would lock draw_mutex again while the
    // caller already holds it.
    g_DrawPolygon = DrawPolygon{};
    return 0;
}

// ---- read-back ----------------------------------------------------------------

void GetAllGraphic(void)
{
    // Old contents go first, so repeated calls do not pile up duplicates. clear keeps the
    // capacity, which makes the reserve calls below cost nothing after the first load.
    g_PolygonVector.clear();
    g_PolylineVector.clear();
    g_PolygonVector.reserve(GRAPHIC_LIST_RESERVE);
    g_PolylineVector.reserve(GRAPHIC_LIST_RESERVE);
    std::vector<Graphic_t> rows;
    sql_get_all_graphic(rows);
    for (const Graphic_t &row : rows) {
        DrawPolygon poly{};
        poly.id = row.ID;
        poly.type = row.TYPE;
        snprintf(poly.name, sizeof(poly.name), "%s", row.NAME);
        // A row whose MARKINFO is not a JSON array, an empty one included, is left out of both
        // lists; the rows after it are still loaded.
        if (DeSerJsonMarkInfo(row.MARKINFO, &poly) != 0)
            continue;
        // Rows with another TYPE are dropped. poly is moved, as it is not used again in this pass.
        if (row.TYPE == POLYLINE)
            g_PolylineVector.push_back(std::move(poly));
        else if (row.TYPE == POLYGON)
            g_PolygonVector.push_back(std::move(poly));
    }
}
