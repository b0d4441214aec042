/*
 * Holds one SQLite connection to a task database and runs inserts, updates, deletes and reads on
 * it under a single mutex. sql_open must succeed first; without a connection the data calls return
 * -1, and sql_close brings that state back. Table and column names given by callers are looked up
 * in constant lists, and the listed constants go into the SQL text, while values are bound as
 * parameters. The same column lists drive the inserts of feature points and base attributes.
 * Statement text is mostly built before the lock is taken; preparing, binding, stepping and
 * finalizing happen under it.
 */
#include "tools/sqlite3/sql.h"

#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include "platform/platform.h"
#include "tools/log/log.h"

// Mirrors whether sql_db is set, so that it can be read without the mutex. Both are changed under
// the lock, yet a reader without it may see the state change right after the load, so the calls
// below test sql_db itself.
std::atomic<bool> IfSqlOpened{false};
// The order must follow SqlTable, because the inserts pick their table with
// sql_table[FEATURE_POINT] and the like, and a position found here also indexes kTableColumns.
const char *const sql_table[SQL_TABLE_COUNT] = {
    "BASEATTRIBUTE", "DEVICE_INFO", "FEATURE_POINT", "TASK_PARAM", "VERSIONDATA", "GRAPHIC",
};

// The one open connection, NULL while closed. Read and write it only with sql_mutex held, since
// sql_close may otherwise free it in the middle of a call.
static sqlite3 *sql_db = NULL;
// Initialised statically, so a call before sql_init finds a usable lock.
static pthread_mutex_t sql_mutex = PTHREAD_MUTEX_INITIALIZER;

static const char kDashes[] = "--------------------------------";

// ---- fixed names ------------------------------------------------------------

// How a record field is stored: an integer (a bool as 0 or 1), a real printed
// with some decimals and read back, a text up to its NUL within the field,
// or a text pointer (NULL binds an empty text).
typedef enum { COL_INT, COL_BOOL, COL_REAL, COL_TEXT, COL_TEXT_PTR } ColumnKind;

// One column of a table. The name serves both the generated INSERT text and the check of names
// given by callers; kind, offset and arg matter only where BindColumn reads a record.
typedef struct {
    const char *name;
    ColumnKind kind;
    size_t offset;
    int arg; // decimals of a real, size of a text field
} ColumnDesc;

// The kind must agree with the member's real type, because BindColumn casts the address without a
// check: COL_INT reads an int32_t, COL_BOOL a bool, COL_REAL a double. If a member changes type,
// its macro must change too.
#define FP_INT(col, f) {col, COL_INT, offsetof(FeaturePoint_t, f), 0}
#define FP_BOOL(col, f) {col, COL_BOOL, offsetof(FeaturePoint_t, f), 0}
#define FP_REAL(col, f, n) {col, COL_REAL, offsetof(FeaturePoint_t, f), n}
// The member must be a char array, since sizeof gives the limit for the text scan. A char pointer
// would yield the size of the pointer, which is why those members use FP_PTR.
#define FP_TEXT(col, f) {col, COL_TEXT, offsetof(FeaturePoint_t, f), (int)sizeof(FeaturePoint_t::f)}
#define FP_PTR(col, f) {col, COL_TEXT_PTR, offsetof(FeaturePoint_t, f), 0}

// The position in this list decides both the place in the column list and the parameter number:
// entry 0 is bound as ?1, entry 73 as ?74. Entries may be reordered freely, as both sides are
// produced from the same list.
static const ColumnDesc kFeatureColumns[] = {
    FP_INT("ID", ID), FP_PTR("CODE", Code), FP_INT("FEATURE_ID", Feature_ID), FP_TEXT("NAME", Name),
    FP_REAL("X", X, 10), FP_REAL("Y", Y, 10), FP_REAL("Z", Z, 10),
    FP_REAL("L", L, 10), FP_REAL("B", B, 10), FP_REAL("H", H, 10),
    FP_REAL("XPRECISE", XPRECISE, 4), FP_REAL("YPRECISE", YPRECISE, 4), FP_REAL("ZPRECISE", ZPRECISE, 4),
    FP_INT("COORD_TYPE", COORD_TYPE), FP_TEXT("TIME", TIME), FP_INT("DIFFTYPE", DIFFTYPE),
    FP_TEXT("STARTTIME", STARTTIME), FP_TEXT("ENDTIME", ENDTIME), FP_INT("SUBTYPE", SUBTYPE),
    FP_INT("POINTTYPE", POINTTYPE), FP_BOOL("DELETE_MARK", DELETE_MARK), FP_INT("CHOOSE_FLAG", CHOOSE_FLAG),
    FP_INT("OBSERVE_SAT", OBSERVE_SAT), FP_INT("USED_SAT", USED_SAT),
    FP_REAL("ELEVATION_CUTOFF_ANGLE", ELEVATION_CUTOFF_ANGLE, 6),
    FP_REAL("PDOP", PDOP, 6), FP_REAL("HDOP", HDOP, 6), FP_REAL("VDOP", VDOP, 6),
    FP_REAL("GDOP", GDOP, 6), FP_REAL("TDOP", TDOP, 6), FP_REAL("RMS", RMS, 6),
    FP_PTR("ANTENNASETTING", ANTENNASETTING), FP_REAL("ANT_HEIGHT", ANT_HEIGHT, 1),
    FP_INT("MEASURE_METHOD", MEASURE_METHOD), FP_INT("ANT_TYPE_ID", ANT_TYPE_ID), FP_INT("IS_BASE", IS_BASE),
    FP_INT("ITSBASE", ITSBASE), FP_INT("FIXED_POSITION", FIXED_POSITION), FP_INT("VRSBASE", VRSBASE),
    FP_INT("STATION_TYPE", STATION_TYPE),
    FP_REAL("BASE_DX", BASE_DX, 6), FP_REAL("BASE_DY", BASE_DY, 6), FP_REAL("BASE_DH", BASE_DH, 6),
    FP_REAL("WX", WX, 6), FP_REAL("WY", WY, 6), FP_REAL("WZ", WZ, 6),
    FP_TEXT("DATA_TYPE", DATA_TYPE), FP_INT("SurveyCount", SurveyCount), FP_PTR("DESCRIPTION", DESCRIPTION),
    FP_INT("STAKE_PID", STAKE_PID), FP_INT("STAKE_LID", STAKE_LID), FP_REAL("DIFFDELAYED", DIFFDELAYED, 6),
    FP_BOOL("USETILT", USETILT), FP_TEXT("TILTINFO", TILTINFO), FP_INT("STAKE_STATUS", STAKE_STATUS),
    FP_INT("DEVICE_ID", DEVICE_ID), FP_TEXT("SATELLITEINFO", SATELLITEINFO),
    FP_INT("MAP_CONTROL_POINT_INFO_ID", MAP_CONTROL_POINT_INFO_ID),
    FP_REAL("LASTPOINTDISTANCE", LASTPOINTDISTANCE, 6), FP_TEXT("IMAGETAG", IMAGETAG),
    FP_TEXT("ANTENNA", ANTENNA), FP_TEXT("ANTENNAHEIGHT", ANTENNAHEIGHT),
    FP_REAL("VerticalAngle", VerticalAngle, 6), FP_REAL("HorizontalAngle", HorizontalAngle, 6),
    FP_REAL("SlopeDistance", SlopeDistance, 6), FP_INT("ATTRIBUTEID", ATTRIBUTEID),
    FP_PTR("POINTLABEL1", POINTLABEL1), FP_PTR("POINTLABEL2", POINTLABEL2),
    FP_PTR("POINTLABEL3", POINTLABEL3), FP_PTR("POINTLABEL4", POINTLABEL4),
    FP_BOOL("USELASER", USELASER), FP_BOOL("USECAMERA", USECAMERA), FP_BOOL("USEBATHYMETER", USEBATHYMETER),
    FP_REAL("DEPTH", DEPTH, 6),
};
// The feature insert passes a literal 74 as the count; this stops the build when the list grows or
// shrinks without those literals being changed.
static_assert(sizeof(kFeatureColumns) / sizeof(kFeatureColumns[0]) == 74, "FEATURE_POINT has 74 columns");

#define BA_INT(col, f) {col, COL_INT, offsetof(BaseAttribute_t, f), 0}
#define BA_TEXT(col, f) {col, COL_TEXT, offsetof(BaseAttribute_t, f), (int)sizeof(BaseAttribute_t::f)}

static const ColumnDesc kBaseColumns[] = {
    BA_INT("ID", ID), BA_INT("PID", Pid), BA_TEXT("STATIONID", StationID), BA_INT("COMMTYPE", CommType),
    BA_INT("PROTOCOL", Protocol), BA_INT("VRSBase", VRSBase), BA_TEXT("SERVER", Server),
    BA_TEXT("SOURCE", SOURCE), {"ISCREATEBYBASE", COL_BOOL, offsetof(BaseAttribute_t, ISCREATEBYBASE), 0},
};

// These entries exist for the name check alone. Their offsets are all 0, so handing this list to
// InsertRecord would read each column from the start of the record.
static const ColumnDesc kDeviceColumns[] = {
    {"ID", COL_INT, 0, 0}, {"SN", COL_TEXT, 0, 0}, {"MAC", COL_TEXT, 0, 0},
    {"NAME", COL_TEXT, 0, 0}, {"PID", COL_TEXT, 0, 0}, {"ATTRS", COL_TEXT, 0, 0},
};

static const ColumnDesc kTaskParamColumns[] = {{"NAME", COL_TEXT, 0, 0}, {"VALUE", COL_TEXT, 0, 0}};

// Used only to check names, as the graphic insert spells out its own column text. A new column has
// to be added in both places.
static const ColumnDesc kGraphicColumns[] = {
    {"ID", COL_INT, 0, 0}, {"TYPE", COL_INT, 0, 0}, {"iconIndex", COL_INT, 0, 0},
    {"size", COL_INT, 0, 0}, {"POINTS", COL_TEXT, 0, 0}, {"NAME", COL_TEXT, 0, 0},
    {"MARKINFO", COL_TEXT, 0, 0}, {"OVERLAYID", COL_INT, 0, 0}, {"ATTRIBUTEID", COL_INT, 0, 0},
    {"RADIUS", COL_REAL, 0, 0}, {"START_ANGLE", COL_REAL, 0, 0}, {"END_ANGLE", COL_REAL, 0, 0},
    {"GRAPHICFROM", COL_INT, 0, 0}, {"FROMEXTRA", COL_TEXT, 0, 0},
};

typedef struct {
    const ColumnDesc *cols;
    int count;
} TableColumns;

// Takes the count from the array itself, so the argument has to be an array and not a pointer. The
// table without a list has a count of 0, which keeps ColumnOf from touching its NULL pointer.
#define COLUMNS(a) {a, (int)(sizeof(a) / sizeof(a[0]))}
// Indexed by SqlTable; VERSIONDATA is listed but never read or written.
static const TableColumns kTableColumns[SQL_TABLE_COUNT] = {
    COLUMNS(kBaseColumns), COLUMNS(kDeviceColumns), COLUMNS(kFeatureColumns),
    COLUMNS(kTaskParamColumns), {NULL, 0}, COLUMNS(kGraphicColumns),
};

// The match is exact and case-sensitive, although SQLite itself ignores case in names: "graphic"
// gives -1 here, "GRAPHIC" gives 5.
static int TableIndex(const char *table)
{
    if (table == NULL)
        return -1;
    for (int i = 0; i < SQL_TABLE_COUNT; i++) {
        if (strcmp(table, sql_table[i]) == 0)
            return i;
    }
    return -1;
}

// Returns the list's own string and not the argument, so what reaches the SQL text is a constant
// of this program that lives as long as it does. A negative table index gives NULL, so a failed
// TableIndex can be passed straight in.
static const char *ColumnOf(int table, const char *name)
{
    if (table < 0 || name == NULL)
        return NULL;
    const TableColumns *t = &kTableColumns[table];
    for (int i = 0; i < t->count; i++) {
        if (strcmp(name, t->cols[i].name) == 0)
            return t->cols[i].name;
    }
    return NULL;
}

// The program's own constant for the table, or NULL (logged) for a name that
// is not one of the task database's tables.
static const char *TableName(const char *table)
{
    int t = TableIndex(table);
    if (t < 0) {
        LogWrite(LOG_INFO, "sql refused: not a table of the task\r\n");
        return NULL;
    }
    return sql_table[t];
}

// The program's own constants for up to three columns of table (NULL
// entries of names are skipped); -1 (logged) when one is not in the list.
static int ColumnNames(const char *table, const char *const names[3], const char *out[3])
{
    int t = TableIndex(table);
    if (t < 0) {
        LogWrite(LOG_INFO, "sql refused: not a table of the task\r\n");
        return -1;
    }
    for (int i = 0; i < 3; i++) {
        // Cleared before the skip, so a name that was not asked for comes out as NULL and not as
        // an uninitialised pointer; ReadStatement passes such an entry on to snprintf.
        out[i] = NULL;
        if (names[i] == NULL)
            continue;
        out[i] = ColumnOf(t, names[i]);
        if (out[i] == NULL) {
            LogWrite(LOG_INFO, "sql refused: not a column of the table\r\n");
            return -1;
        }
    }
    return 0;
}

// ---- scoped lock and statement ------------------------------------------------

namespace {

// Holds sql_mutex for its scope, so early returns release it too. The mutex is of the default,
// non-recursive kind: code that holds it must not call another function that takes it, and helpers
// such as HaveDb and InsertRecord therefore leave locking to their callers.
class SqlLock {
public:
    SqlLock() { pthread_mutex_lock(&sql_mutex); }
    ~SqlLock() { pthread_mutex_unlock(&sql_mutex); }
    SqlLock(const SqlLock &) = delete;
    SqlLock &operator=(const SqlLock &) = delete;
};

// Owns one prepared statement. Declare it after the SqlLock: destructors run in reverse order, so
// the statement is finalized while the lock is still held. Finalizing a NULL statement does
// nothing, which covers a failed or missing Prepare.
class SqlStmt {
public:
    SqlStmt() = default;
    ~SqlStmt() { sqlite3_finalize(stmt_); }
    SqlStmt(const SqlStmt &) = delete;
    SqlStmt &operator=(const SqlStmt &) = delete;
    // Call it once per object, because a second call would overwrite stmt_ and leak the first
    // statement. The -1 tells SQLite to read the text up to its NUL.
    int Prepare(const char *text) { return sqlite3_prepare_v2(sql_db, text, -1, &stmt_, NULL); }
    sqlite3_stmt *get() const { return stmt_; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

} // namespace

// The message belongs to the connection and is replaced by later calls on it, so read it before
// releasing the lock that covered the failing call.
static const char *ErrMsg(void)
{
    return sql_db != NULL ? sqlite3_errmsg(sql_db) : "no sql db";
}

// With the lock held: false, logged, when no database is open.
static bool HaveDb(void)
{
    if (sql_db != NULL)
        return true;
    LogWrite(LOG_INFO, "SQL error; no sql db\r\n");
    return false;
}

// Prepares text into st: 0, or -1 logged as "function:line,message" when fn
// is given, else as "line ret:code, message".
static int PrepareLogged(SqlStmt &st, const char *text, const char *fn, int line)
{
    int rc = st.Prepare(text);
    if (rc == SQLITE_OK)
        return 0;
    if (fn != NULL)
        LogWrite(LOG_INFO, "%s:%d,%s\r\n", fn, line, ErrMsg());
    else
        LogWrite(LOG_INFO, "%d ret:%d, %s\r\n", line, rc, ErrMsg());
    return -1;
}

// ---- values ---------------------------------------------------------------

// The value as stored: printed with decimals and read back. Wide enough for
// the largest double printed in full.
static double StoredReal(double v, int decimals)
{
    // The largest double has 309 digits before the point; with a sign, the point and the 10
    // decimals used at most in the column lists that is 321 characters plus the NUL.
    char text[400];
    // Rounds to the wanted decimals: 1.23456 with 4 decimals prints as "1.2346", and the double
    // nearest to that text is what gets stored.
    snprintf(text, sizeof(text), "%.*f", decimals, v);
    return strtod(text, NULL);
}

// A record text up to its NUL and never past field_size - 1 characters (0: a
// plain NUL-terminated text); NULL binds an empty text.
static int BindText(sqlite3_stmt *st, int idx, const char *s, size_t field_size)
{
    // A zero-length text is bound so that the column holds an empty string; binding the NULL
    // pointer itself would store an SQL NULL.
    if (s == NULL)
        return sqlite3_bind_text(st, idx, "", 0, SQLITE_STATIC);
    // A 16-byte field filled without a NUL gives 15 characters, as the last byte is never counted.
    size_t n = field_size > 0 ? strnlen(s, field_size - 1) : strlen(s);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the text must stay
    // unchanged until the statement is finalized. The callers bind from their own arguments, which
    // outlive the statement.
    return sqlite3_bind_text(st, idx, s, (int)n, SQLITE_STATIC);
}

// Reads one field of the record by its byte offset and binds it. idx counts from 1, as SQLite's
// parameters do, while the column lists count from 0.
static int BindColumn(sqlite3_stmt *st, int idx, const ColumnDesc *c, const void *record)
{
    const char *field = (const char *)record + c->offset;
    switch (c->kind) {
    case COL_INT:
        return sqlite3_bind_int(st, idx, *(const int32_t *)field);
    case COL_BOOL:
        return sqlite3_bind_int(st, idx, *(const bool *)field ? 1 : 0);
    case COL_REAL:
        return sqlite3_bind_double(st, idx, StoredReal(*(const double *)field, c->arg));
    case COL_TEXT:
        return BindText(st, idx, field, (size_t)c->arg);
    case COL_TEXT_PTR:
        // The field holds a pointer, so it is loaded first and then read to its NUL with no size
        // limit; arg plays no part for this kind.
        return BindText(st, idx, *(const char *const *)field, 0);
    }
    // Reached only with a kind outside the enum; the error code ends the binding loop in
    // InsertRecord before anything is stepped.
    return SQLITE_MISUSE;
}

// Copies a text column into out (size bytes with the NUL), cut at the size;
// NULL reads as empty.
static void CopyColumnText(sqlite3_stmt *st, int col, char *out, size_t size)
{
    // Ask for the text before the byte count: the text call may convert the value, for example a
    // number to its digits, and the count then refers to the converted form.
    const unsigned char *text = sqlite3_column_text(st, col);
    size_t n = text != NULL ? (size_t)sqlite3_column_bytes(st, col) : 0;
    // size must be at least 1, since size - 1 is unsigned and would wrap at 0. The cut counts
    // bytes, so an 8-byte buffer keeps the first 7 bytes of a longer text.
    if (n > size - 1)
        n = size - 1;
    if (n > 0)
        memcpy(out, text, n);
    out[n] = '\0';
}

// ---- connection -------------------------------------------------------------

void sql_init(void) {}

// "/userdata/ftp/project/<one component>/TASK.db", each folder a folder
// and the file a regular file, none of them a symbolic link.
static int TaskFileAllowed(const char *file_name)
{
    static const char kPrefix[] = SQL_PROJECT_FOLDER "/";
    static const char kSuffix[] = "/" SQL_TASK_FILE;
    if (file_name == NULL || strncmp(file_name, kPrefix, sizeof(kPrefix) - 1) != 0)
        return 0;
    const char *task = file_name + sizeof(kPrefix) - 1;
    const char *slash = strchr(task, '/');
    // Comparing everything from the first slash with the suffix is what limits the path to one
    // component: for "a/b/TASK.db" the rest is "/b/TASK.db" and fails. A slash at the very start
    // means an empty component.
    if (slash == NULL || slash == task || strcmp(slash, kSuffix) != 0)
        return 0;
    size_t n = (size_t)(slash - task);
    // "." and ".." have the right shape but name the project folder or its parent, so they are
    // refused by name.
    if ((n == 1 && task[0] == '.') || (n == 2 && task[0] == '.' && task[1] == '.'))
        return 0;
    char path[PATH_MAX];
    struct stat st;
    // Starts at 1 to pass over the root slash. Each later slash ends a folder prefix, so the
    // folders are tested from the top down, and the file itself is left to the final return.
    for (size_t i = 1; file_name[i] != '\0'; i++) {
        if (file_name[i] != '/')
            continue;
        memcpy(path, file_name, i);
        path[i] = '\0';
        if (PlatLstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
            return 0;
    }
    return PlatLstat(file_name, &st) == 0 && S_ISREG(st.st_mode);
}

// A crafted file may carry triggers and views: they get no functions with
// side effects, cannot write the schema and load nothing.
static int HardenConnection(sqlite3 *db)
{
    // The settings are applied in turn and the first failure is returned, upon which sql_open
    // gives up the connection. The casts matter because the function is variadic: a bare NULL
    // could be passed as an integer instead of a pointer.
    int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, (int *)NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, (int *)NULL);
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, (int *)NULL);
    return rc;
}

// Returns the handle that is also kept in sql_db, so the caller does not own it: it ends with
// sql_close. A call while a database is open returns NULL, not the open handle, and leaves that
// one in place.
sqlite3 *sql_open(const char *file_name)
{
    SqlLock lock;
    const char *shown = file_name != NULL ? file_name : "";
    if (sql_db != NULL) { // the callers close first; never leak the open one
        LogWrite(LOG_INFO, "%s %s failed :%d\r\n", "sql_open", shown, SQLITE_MISUSE);
        return NULL;
    }
    char real[PATH_MAX];
    if (!TaskFileAllowed(file_name) || PlatPath(file_name, real, sizeof(real)) != 0) {
        LogWrite(LOG_INFO, "%s %s failed :%d\r\n", "sql_open", shown, SQLITE_CANTOPEN);
        return NULL;
    }
    sqlite3 *db = NULL;
    // SQLITE_OPEN_CREATE is left out, so a file that is missing gives an error and not a new,
    // empty database.
    int rc = sqlite3_open_v2(real, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, NULL);
    if (rc == SQLITE_OK)
        rc = HardenConnection(db);
    if (rc != SQLITE_OK) {
        LogWrite(LOG_INFO, "%s %s failed :%d\r\n", "sql_open", shown, rc);
        // SQLite can hand out a handle even when opening fails, and it must be closed all the
        // same; a NULL handle is accepted and ignored.
        sqlite3_close_v2(db);
        return NULL;
    }
    // Set only after hardening has succeeded, so no other call can run a statement on a connection
    // that still has its default settings.
    sql_db = db;
    IfSqlOpened.store(true);
    LogWrite(LOG_INFO, "%s %s sucess ret:%d\r\n", "sql_open", shown, 0);
    return db;
}

// A second call finds sql_db NULL and returns without logging, so closing twice does no harm.
void sql_close(void)
{
    SqlLock lock;
    if (sql_db == NULL)
        return;
    // The failure text comes from the return code through sqlite3_errstr, since the connection is
    // no longer to be asked for its message after this call.
    int rc = sqlite3_close_v2(sql_db);
    if (rc == SQLITE_OK)
        LogWrite(LOG_INFO, "sql close sucess\r\n");
    else
        LogWrite(LOG_INFO, "ERROR close sql:%s\r\n", sqlite3_errstr(rc));
    // The handle is gone either way; the flag must not say otherwise.
    sql_db = NULL;
    IfSqlOpened.store(false);
}

// The callback runs with the lock held, so it must not call other functions here that take it.
// With no database the result is -1 and errmsg is not written; a message that SQLite does set is
// released with sqlite3_free.
int sql_exec(SqlLiteral sql, SqlExecCallback callback, void *para, char **errmsg)
{
    SqlLock lock;
    return HaveDb() ? sqlite3_exec(sql_db, sql.text(), callback, para, errmsg) : -1;
}

// ---- writes -----------------------------------------------------------------

// "INSERT INTO table (c1, c2, ...) VALUES(?,?,...);" from a column table.
static std::string InsertText(const char *table, const ColumnDesc *cols, int count)
{
    // For two columns ID and PID of table T the result is "INSERT INTO T (ID, PID) VALUES(?,?);".
    // The last entry of each loop closes its bracket, so count must be at least 1.
    std::string text = std::string("INSERT INTO ") + table + " (";
    for (int i = 0; i < count; i++) {
        text += cols[i].name;
        text += i + 1 < count ? ", " : ") VALUES(";
    }
    for (int i = 0; i < count; i++)
        text += i + 1 < count ? "?," : "?);";
    return text;
}

// Prepares the insert, binds the record by its column table and steps it: 0,
// or SQLite's code; -1 with no database. Called with the lock held.
static int InsertRecord(const char *text, const ColumnDesc *cols, int count, const void *record)
{
    if (sql_db == NULL)
        return -1;
    SqlStmt st;
    int rc = st.Prepare(text);
    // A failed prepare skips the loop, and a failed bind ends it, so rc keeps the first error and
    // the step below runs only with every value bound.
    for (int i = 0; rc == SQLITE_OK && i < count; i++)
        rc = BindColumn(st.get(), i + 1, &cols[i], record);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(st.get());
    // SQLite reports a finished insert as SQLITE_DONE, which is not 0, so it is mapped here for
    // callers that test for 0.
    return rc == SQLITE_DONE ? 0 : rc;
}

// The overload fixes the record type and the table name has to agree with it; another valid table
// gives -1, as a FEATURE_POINT layout would not suit its columns. Other failures return SQLite's
// own code, or -1 when no database is open.
int sql_insert(const char *table, const FeaturePoint_t &feat_point)
{
    const char *name = TableName(table);
    if (name == NULL || strcmp(name, sql_table[FEATURE_POINT]) != 0)
        return -1;
    std::string text = InsertText(name, kFeatureColumns, 74);
    printf("%s\n%s\n", kDashes, text.c_str());
    // Taken after the text is built and printed, to keep the locked stretch short, and held to the
    // end because ErrMsg reads the connection after a failure.
    SqlLock lock;
    int rc = InsertRecord(text.c_str(), kFeatureColumns, 74, &feat_point);
    if (rc != 0) {
        LogWrite(LOG_INFO, "%d insert ret:%d\r\n", __LINE__, rc);
        if (sql_db != NULL)
            LogWrite(LOG_INFO, "%d insert errmsg:%s\r\n", __LINE__, ErrMsg());
        return rc;
    }
    LogWrite(LOG_INFO, "sql_insert sucess, ret = %d \r\n", rc);
    return 0;
}

// Works as the feature point overload does, with kBaseColumns as the layout; here the count
// follows the array, so a new column needs only a new entry.
int sql_insert(const char *table, const BaseAttribute_t &base_attr)
{
    const char *name = TableName(table);
    if (name == NULL || strcmp(name, sql_table[BASEATTRIBUTE]) != 0)
        return -1;
    const int count = (int)(sizeof(kBaseColumns) / sizeof(kBaseColumns[0]));
    std::string text = InsertText(name, kBaseColumns, count);
    printf("%s\n%s\n", kDashes, text.c_str());
    SqlLock lock;
    if (sql_db != NULL)
        LogWrite(LOG_INFO, "%s:%d,cmd = %s \r\nresult:\r\n", "sql_insert", __LINE__, text.c_str());
    int rc = InsertRecord(text.c_str(), kBaseColumns, count, &base_attr);
    if (rc != 0) {
        LogWrite(LOG_INFO, "%s:%d ret:%d\r\n", "sql_insert", __LINE__, rc);
        if (sql_db != NULL)
            LogWrite(LOG_INFO, "%d insert errmsg:%s\r\n", __LINE__, ErrMsg());
        return rc;
    }
    LogWrite(LOG_INFO, "%s:%d sucess, ret = %d \r\n", "sql_insert", __LINE__, rc);
    return 0;
}

static const char kFromExtra[] =
    "{\"marineAzimuthAngle\":0.0,\"marineDirection\":1,\"marinePoints\":[],\"marineSpace\":0.0}";

// Unlike the other two inserts this returns the step's code unchanged, so success is SQLITE_DONE
// and not 0. A refused table, a missing database or a failed prepare gives -1.
int sql_insert(const char *table, const Graphic_t &graph_attr)
{
    const char *name = TableName(table);
    if (name == NULL || strcmp(name, sql_table[GRAPHIC]) != 0)
        return -1;
    std::string text = std::string("INSERT INTO ") + name +
                       " (ID, TYPE, iconIndex, size, POINTS, NAME, MARKINFO, OVERLAYID, ATTRIBUTEID, RADIUS, "
                       "START_ANGLE, END_ANGLE, GRAPHICFROM, FROMEXTRA) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
    printf("%s\n%s\n", kDashes, text.c_str());
    SqlLock lock;
    if (!HaveDb())
        return -1;
    LogWrite(LOG_INFO, "%s:%d,cmd = %s \r\nresult:\r\n", "sql_insert", __LINE__, text.c_str());
    SqlStmt st;
    if (PrepareLogged(st, text.c_str(), "sql_insert", __LINE__) != 0)
        return -1;
    sqlite3_stmt *s = st.get();
    // The numbers follow the column order written in the text above, so a column added in the
    // middle shifts all later ones. Columns such as size, OVERLAYID and RADIUS get constants,
    // whatever the record holds.
    sqlite3_bind_int(s, 1, graph_attr.ID);
    sqlite3_bind_int(s, 2, graph_attr.TYPE);
    sqlite3_bind_int(s, 3, graph_attr.iconIndex);
    sqlite3_bind_int(s, 4, 0);
    // Bound with its explicit length and without a copy; graph_attr outlives the statement, so the
    // bytes stay valid through the step.
    sqlite3_bind_text(s, 5, graph_attr.points.data(), (int)graph_attr.points.size(), SQLITE_STATIC);
    BindText(s, 6, graph_attr.NAME, sizeof(graph_attr.NAME));
    BindText(s, 7, graph_attr.MARKINFO, sizeof(graph_attr.MARKINFO));
    sqlite3_bind_int(s, 8, 0);
    sqlite3_bind_int(s, 9, -1);
    sqlite3_bind_double(s, 10, 0.0);
    sqlite3_bind_double(s, 11, 0.0);
    sqlite3_bind_double(s, 12, 0.0);
    sqlite3_bind_int(s, 13, 0);
    // One less than the array size, so the terminating NUL does not become part of the stored
    // text.
    sqlite3_bind_text(s, 14, kFromExtra, (int)sizeof(kFromExtra) - 1, SQLITE_STATIC);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        LogWrite(LOG_INFO, "%s graphic:%d sucess, ret = %d \r\n", "sql_insert", __LINE__, rc);
    else
        LogWrite(LOG_INFO, "%s graphic:%d ret:%d, failed:%s\r\n", "sql_insert", __LINE__, rc, ErrMsg());
    return rc;
}

// Steps an update prepared from text with the values bound by bind; 0 or
// SQLite's code, -1 with no database. Called with the lock held.
template <typename Bind>
static int RunUpdate(const char *text, Bind bind)
{
    if (sql_db == NULL)
        return -1;
    SqlStmt st;
    int rc = st.Prepare(text);
    // bind is a callable that sets the parameters and returns the first code other than SQLITE_OK,
    // in which case nothing is stepped.
    if (rc == SQLITE_OK)
        rc = bind(st.get());
    if (rc != SQLITE_OK)
        return rc;
    // An update or delete that matches no row also finishes with SQLITE_DONE, so a result of 0
    // means the statement ran, not that a row changed.
    rc = sqlite3_step(st.get());
    return rc == SQLITE_DONE ? 0 : rc;
}

// Call it while the lock is still held, because it reads the connection's message; line is the
// caller's, so that the log points to the overload that failed.
static int UpdateResult(int rc, int line)
{
    if (rc != 0) {
        LogWrite(LOG_INFO, "%d dele ret:%d\r\n", line, rc);
        if (sql_db != NULL)
            LogWrite(LOG_INFO, "%d dele errmsg:%s\r\n", line, ErrMsg());
        return rc;
    }
    printf("sql_update sucess, ret = %d \r\n", rc);
    return 0;
}

// Picks the row by SQLite's rowid and not by a column called ID. A NULL str_info stores an empty
// text.
int sql_update(const char *table, const char *field, const char *str_info, int str_ID)
{
    const char *names[3] = {field, NULL, NULL};
    const char *cols[3];
    if (ColumnNames(table, names, cols) != 0)
        return -1;
    char text[256];
    // TableName cannot fail here, as ColumnNames has already found the table. Listed table names
    // have at most 13 characters and column names at most 25, so the 256 bytes hold every such
    // statement.
    snprintf(text, sizeof(text), "UPDATE %s SET %s = ? WHERE rowid = ?;", TableName(table), cols[0]);
    printf("%s\n%s\n", kDashes, text);
    SqlLock lock;
    int rc = RunUpdate(text, [&](sqlite3_stmt *s) {
        int r = BindText(s, 1, str_info, 0);
        return r == SQLITE_OK ? sqlite3_bind_int(s, 2, str_ID) : r;
    });
    return UpdateResult(rc, __LINE__);
}

// Changes every row whose condition column equals the given text, not just one. The condition
// value is bound as text, and a NULL one is compared as an empty text.
int sql_update(const char *table, const char *column, int value, const char *condtion_name,
               const char *conditon_info)
{
    const char *names[3] = {column, condtion_name, NULL};
    const char *cols[3];
    if (ColumnNames(table, names, cols) != 0)
        return -1;
    char text[256];
    snprintf(text, sizeof(text), "UPDATE %s SET %s = ? WHERE %s = ?;", TableName(table), cols[0], cols[1]);
    printf("%s\n%s\n", kDashes, text);
    SqlLock lock;
    int rc = RunUpdate(text, [&](sqlite3_stmt *s) {
        int r = sqlite3_bind_int(s, 1, value);
        return r == SQLITE_OK ? BindText(s, 2, conditon_info, 0) : r;
    });
    return UpdateResult(rc, __LINE__);
}

// Selects by the ID column, unlike the update by rowid. The log tells of success even when no row
// had that ID.
int sql_delete(const char *table, int str_ID)
{
    const char *name = TableName(table);
    if (name == NULL)
        return -1;
    char text[128];
    snprintf(text, sizeof(text), "DELETE FROM %s WHERE ID = ?;", name);
    printf("%s\n", kDashes);
    SqlLock lock;
    int rc = RunUpdate(text, [&](sqlite3_stmt *s) { return sqlite3_bind_int(s, 1, str_ID); });
    if (rc != 0) {
        LogWrite(LOG_INFO, "%d delete ret:%d\r\n", __LINE__, rc);
        if (sql_db != NULL) {
            LogWrite(LOG_INFO, "cmd = %s \r\nresult:\r\n", text);
            LogWrite(LOG_INFO, "%d delete errmsg:%s\r\n", __LINE__, ErrMsg());
        }
        return rc;
    }
    LogWrite(LOG_INFO, "sql_delete sucess, ret = %d \r\n", rc);
    return 0;
}

// ---- reads ------------------------------------------------------------------

// The shapes of the single-value reads.
typedef enum {
    // The values index kFormats in ReadStatement, so a new shape needs its format at the same
    // position.
    READ_LAST,        // column of the row with the highest ID
    READ_LAST_WHERE,  // the same among the rows whose cond column is ?1
    READ_BY_ID,       // column of the row whose ID is ?1
    READ_FIRST_WHERE, // column of the first row whose cond column is ?1
} ReadShape;

// "in para error" when bad.
static bool BadArgs(bool bad)
{
    if (bad)
        LogWrite(LOG_INFO, "in para error\r\n");
    return bad;
}

// A read's statement into text, its names from the fixed lists: 0, or -1
// (logged) for a name that is not there.
static int ReadStatement(ReadShape shape, const char *table, const char *column, const char *cond, char *text,
                         size_t size)
{
    // The condition name is passed on only for shapes that use it, so for the others it is neither
    // checked nor able to cause a refusal.
    const char *names[3] = {column, shape == READ_LAST_WHERE || shape == READ_FIRST_WHERE ? cond : NULL, NULL};
    const char *cols[3];
    if (ColumnNames(table, names, cols) != 0)
        return -1;
    // Column, table, then the condition column where the shape has one.
    static const char *const kFormats[] = {
        "SELECT %s FROM %s ORDER BY ID DESC LIMIT 1;",
        "SELECT %s FROM %s WHERE %s = ? ORDER BY ID DESC LIMIT 1;",
        "SELECT %s FROM %s WHERE ID = ?;",
        "SELECT %s FROM %s WHERE %s = ? LIMIT 1;",
    };
    // READ_BY_ID with NAME and FEATURE_POINT gives "SELECT NAME FROM FEATURE_POINT WHERE ID = ?;".
    // Formats with two places ignore the third argument, which is NULL for those shapes.
    snprintf(text, size, kFormats[shape], cols[0], TableName(table), cols[1]);
    return 0;
}

// The integer in column 0 of the first row of text (select_int bound as ?1
// for READ_LAST_WHERE): -1 when there is none. Logs as the last-one reads do.
static int ReadLastInt(ReadShape shape, const char *text, int select_int)
{
    // Stays -1 when no row comes back, so a stored -1 looks the same to the caller. An SQL NULL in
    // the row reads as 0.
    int result = -1;
    {
        // The inner block ends the statement and then the lock before the dashes are printed.
        SqlLock lock;
        SqlStmt st;
        if (!HaveDb() || PrepareLogged(st, text, "sql_get_int_last_one", __LINE__) != 0)
            return -1;
        if (shape == READ_LAST_WHERE)
            sqlite3_bind_int(st.get(), 1, select_int);
        if (sqlite3_step(st.get()) == SQLITE_ROW) {
            result = sqlite3_column_int(st.get(), 0);
            if (shape == READ_LAST_WHERE)
                LogWrite(LOG_INFO, "sql %s:%d out: %d\r\n", "sql_get_int_last_one", __LINE__, result);
            else
                LogWrite(LOG_INFO, "sql %s out: %d\r\n", "sql_get_int_last_one", result);
        }
    }
    printf("%s\n", kDashes);
    return result;
}

int sql_get_int_last_one(const char *table, const char *name)
{
    char text[256];
    if (BadArgs(table == NULL || name == NULL) ||
        ReadStatement(READ_LAST, table, name, NULL, text, sizeof(text)) != 0)
        return -1;
    return ReadLastInt(READ_LAST, text, 0);
}

// Narrows the read to rows where selete_name equals select_int, then takes the one with the
// highest ID among them.
int sql_get_int_last_one(const char *table, const char *name, const char *selete_name, int select_int)
{
    char text[256];
    if (BadArgs(table == NULL || name == NULL || selete_name == NULL) ||
        ReadStatement(READ_LAST_WHERE, table, name, selete_name, text, sizeof(text)) != 0)
        return -1;
    return ReadLastInt(READ_LAST_WHERE, text, select_int);
}

// The text reads: the first row's column 0 into out_str when it is not NULL
// and fits with its NUL (0); NULL or too long: -1, out_str untouched; no row:
// 0, untouched. id or value is bound as ?1 by the shape. The lock is held
// from the database test to the finalize.
static int ReadText(ReadShape shape, const char *text, int id, const char *value, char *out_str, int out_size)
{
    SqlLock lock;
    SqlStmt st;
    if (!HaveDb() ||
        PrepareLogged(st, text, shape == READ_LAST ? "sql_get_string_last_one" : NULL, __LINE__) != 0)
        return -1;
    // Of the shapes used for text reads these two have a placeholder; READ_LAST has none and is
    // stepped as it is.
    if (shape == READ_BY_ID)
        sqlite3_bind_int(st.get(), 1, id);
    else if (shape == READ_FIRST_WHERE)
        BindText(st.get(), 1, value, 0);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) { // a failing step is not "no row"
        LogWrite(LOG_INFO, "%d ret:%d, %s\r\n", __LINE__, rc, ErrMsg());
        return -1;
    }
    const unsigned char *val = sqlite3_column_text(st.get(), 0);
    if (val == NULL)
        return -1;
    int n = sqlite3_column_bytes(st.get(), 0);
    // n leaves out the NUL, so a 16-byte buffer takes up to 15 bytes; a longer text is refused
    // whole and never cut.
    if (n >= out_size)
        return -1;
    memcpy(out_str, val, (size_t)n);
    out_str[n] = '\0';
    if (shape == READ_LAST)
        LogWrite(LOG_INFO, "sql %s out: %s\r\n", "sql_get_string_last_one", out_str);
    return 0;
}

int sql_get_string_last_one(const char *table, const char *name, char *out_str, int out_size)
{
    char text[256];
    // A NULL table is not tested here but is refused by the name lookup in ReadStatement. As a
    // missing row also returns 0, a caller that must notice it has to set out_str to a known
    // content beforehand.
    if (BadArgs(name == NULL || out_str == NULL || out_size <= 0) ||
        ReadStatement(READ_LAST, table, name, NULL, text, sizeof(text)) != 0)
        return -1;
    int rc = ReadText(READ_LAST, text, 0, NULL, out_str, out_size);
    printf("%s\n", kDashes);
    return rc;
}

int sql_get_string(const char *table, int ID, const char *name, char *out_str, int out_size)
{
    char text[256];
    if (BadArgs(name == NULL || out_str == NULL || out_size <= 0) ||
        ReadStatement(READ_BY_ID, table, name, NULL, text, sizeof(text)) != 0)
        return -1;
    return ReadText(READ_BY_ID, text, ID, NULL, out_str, out_size);
}

// key is the column that is read and name the column that is compared with value: "TASK_PARAM",
// "VALUE", "NAME" gives "SELECT VALUE FROM TASK_PARAM WHERE NAME = ? LIMIT 1;". With several
// matches, which row comes first is up to SQLite.
int sql_get_string(const char *table, const char *key, const char *name, const char *value, char *out_str,
                   int out_size)
{
    char text[256];
    if (BadArgs(key == NULL || name == NULL || out_str == NULL || out_size <= 0) ||
        ReadStatement(READ_FIRST_WHERE, table, key, name, text, sizeof(text)) != 0)
        return -1;
    return ReadText(READ_FIRST_WHERE, text, 0, value, out_str, out_size);
}

// sql_get_BLH reads these columns by position, so the order here and the indexes 0 to 7 there must
// change together.
static const char kPointLibrarySql[] =
    "SELECT B,L,H,DELETE_MARK,MEASURE_METHOD,NAME,IS_BASE,ID FROM FEATURE_POINT WHERE DELETE_MARK = 0;";
// EXISTS yields exactly one row holding 1 or 0, so the caller needs no count and SQLite can stop
// at the first matching point.
static const char kBaseHasPointsSql[] =
    "SELECT EXISTS(SELECT 1 FROM FEATURE_POINT WHERE DELETE_MARK = 0 AND IS_BASE = 0 AND ITSBASE = ?);";

// The array must have room for SQL_POINT_LIB_MAX entries, as no size is passed. Returns how many
// were filled, in no fixed order; a step that fails ends the loop like the last row does, and the
// count so far is returned.
int sql_get_BLH(CoordinateLib_t *coordinate)
{
    if (BadArgs(coordinate == NULL))
        return -1;
    SqlLock lock;
    SqlStmt st;
    if (!HaveDb() || PrepareLogged(st, kPointLibrarySql, NULL, __LINE__) != 0)
        return -1;
    sqlite3_stmt *s = st.get();
    int k = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        CoordinateLib_t *e = &coordinate[k];
        e->lat = sqlite3_column_double(s, 0);
        e->lon = sqlite3_column_double(s, 1);
        e->ali = sqlite3_column_double(s, 2);
        e->delete_mark = sqlite3_column_int(s, 3);
        e->IfSendCloud = sqlite3_column_int(s, 4);
        CopyColumnText(s, 5, e->name, sizeof(e->name));
        e->is_base = sqlite3_column_int(s, 6);
        e->id = sqlite3_column_int(s, 7);
        // The test follows the store, so the last slot is used and nothing is written past it. The
        // message therefore also appears when the table holds exactly that many points.
        if (++k == SQL_POINT_LIB_MAX) {
            LogWrite(LOG_INFO, "points size is exceeded:%d \r\n", SQL_POINT_LIB_MAX);
            break;
        }
    }
    return k;
}

// Returns the ID of a matching point, not a yes or no: the first one not marked deleted that a
// BASEATTRIBUTE row refers to by PID and that lies near x, y, z. No match and a failure both give
// -1. precision applies to each axis by itself and includes its limit: with 0.5, a difference of
// 0.5 matches and 0.75 does not.
int sql_has_base_station_changed(double x, double y, double z, double precision)
{
    SqlLock lock;
    if (sql_db == NULL) {
        LogWrite(LOG_INFO, "%s:%d, Find Base ID fail\r\n", "sql_has_base_station_changed", __LINE__);
        return -1;
    }
    SqlStmt st;
    if (PrepareLogged(st,
                      "select f.ID,WX,WY,WZ,DELETE_MARK FROM FEATURE_POINT f INNER JOIN BASEATTRIBUTE b "
                      "ON f.ID = b.PID;",
                      "sql_has_base_station_changed", __LINE__) != 0)
        return -1;
    sqlite3_stmt *s = st.get();
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Written so that a NaN on either side never matches.
        bool near = fabs(sqlite3_column_double(s, 1) - x) <= precision &&
                    fabs(sqlite3_column_double(s, 2) - y) <= precision &&
                    fabs(sqlite3_column_double(s, 3) - z) <= precision;
        if (near && sqlite3_column_int(s, 4) == 0) {
            int id = sqlite3_column_int(s, 0);
            LogWrite(LOG_INFO, "Find Base ID=%d\r\n", id);
            return id;
        }
    }
    return -1;
}

// Writes 1 or 0 to out_int when the query gives its row. If the step fails, that is only logged:
// the result is still 0 and out_int keeps its old value, so set it before the call.
int sql_get_base_has_points(const char *name, int *out_int)
{
    if (BadArgs(name == NULL || out_int == NULL))
        return -1;
    SqlLock lock;
    SqlStmt st;
    if (!HaveDb() || PrepareLogged(st, kBaseHasPointsSql, NULL, __LINE__) != 0)
        return -1;
    BindText(st.get(), 1, name, 0);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW)
        *out_int = sqlite3_column_int(st.get(), 0);
    else
        LogWrite(LOG_INFO, "%d ret:%d, %s\r\n", __LINE__, rc, ErrMsg());
    return 0;
}

// Appends to graphic_list without clearing it, so calling twice with the same vector lists the
// rows twice. Just ID, TYPE, NAME and MARKINFO are filled from the table; the points text is not
// read.
int sql_get_all_graphic(std::vector<Graphic_t> &graphic_list)
{
    SqlLock lock;
    if (sql_db == NULL)
        return -1;
    SqlStmt st;
    if (PrepareLogged(st, "select ID,TYPE,NAME,MARKINFO FROM GRAPHIC;", "sql_get_all_graphic", __LINE__) != 0)
        return -1;
    sqlite3_stmt *s = st.get();
    while (sqlite3_step(s) == SQLITE_ROW) {
        // Made anew for each row, so nothing carries over from the one before, and it can be moved
        // into the list at the end of the pass.
        Graphic_t row;
        row.ID = sqlite3_column_int(s, 0);
        row.TYPE = sqlite3_column_int(s, 1);
        CopyColumnText(s, 2, row.NAME, sizeof(row.NAME));
        CopyColumnText(s, 3, row.MARKINFO, sizeof(row.MARKINFO));
        graphic_list.push_back(std::move(row));
    }
    return 0;
}
