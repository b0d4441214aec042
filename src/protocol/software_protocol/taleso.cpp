/*
 * Asks a cloud service over HTTP POST whether the receiver's position is served, fetches the
 * caster account, uploads GGA sentences and reports a user's termination. Each request takes the
 * path of TalesoExchange: a JSON object becomes a Base64 body, TalesoPost sends it, and AnswerCode
 * unpacks the Base64 "data" member of the answer and its "errorcode". TalesoInit runs the service,
 * capability and account steps in that order and stops at the first failure, leaving the progress
 * in g_ZyrStatus under g_zyr_mutex. GGA uploads run on one worker thread, woken through a flag and
 * a condition guarded by s_cloud_mutex, so the posting thread does not wait for the network.
 */
#include "protocol/software_protocol/taleso.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <openssl/crypto.h>

#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/insrtk/insrtk_message/insrtk_message.h"
#include "protocol/software_protocol/ntripclient.h"
#include "tools/base64/base64.h"
#include "tools/log/log.h"

// Buffers for the serial number are declared one byte larger, for the terminating null.
#define TALESO_SERIAL_MAX 15
// The worker runs a whole HTTP or HTTPS exchange on this stack, including AnswerCode's local
// buffer of TALESO_CAP_DATA_MAX + 2 characters. Weigh both before lowering it.
#define CLOUD_WORK_STACK (128 * 1024)

// Code here holds g_zyr_mutex for each access. The two fields are set by separate calls, so a
// reader can meet a new status together with the previous errcode.
ZyrStatus_t g_ZyrStatus = {STAT_ZYR_DISCONNECT, ERR_ZYR_NOT_INITED};
pthread_mutex_t g_zyr_mutex = PTHREAD_MUTEX_INITIALIZER;

// Last result of GetIfInService, so -1 after a failed request. The starting values of these four
// must match those in TalesoReset.
static std::atomic<int> zyr_in_service{1};
// Last result of GetTalesoSDKInfo as stored by CapabilityStep, unless SetZyrSdkCapabilities has
// overwritten it.
static std::atomic<int> zyr_sdk_capabilities{1};
static std::atomic<int> zyr_connect_status{0};
static std::atomic<int> zyr_restart{0};
// An unusable service setting is logged once, not at every attempt.
static std::atomic<bool> s_setting_logged{false};

// TalesoReset leaves this alone: the library is set up once per process, not once per session.
static pthread_once_t s_global_once = PTHREAD_ONCE_INIT;

// curl's global setup is not thread-safe in all builds, so it must not be left to the first
// curl_easy_init of several threads at once.
static void GlobalInitOnce(void)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Call this before threads start making requests, as TalesoPost does not do it. Repeated calls
// have no further effect.
void TalesoGlobalInit(void)
{
    pthread_once(&s_global_once, GlobalInitOnce);
}

// ---- status record --------------------------------------------------------------

// A change of the record is shown once on the debug output.
static void ZyrStatusChange(int status, int code, bool set_status)
{
    pthread_mutex_lock(&g_zyr_mutex);
    ZyrStatus_t was = g_ZyrStatus;
    if (set_status)
        g_ZyrStatus.status = (int8_t)status;
    else
        g_ZyrStatus.errcode = code;
    // Taking copies before and after the change lets the comparison and the debug output run
    // without the lock, so a slow output does not hold up other users of the record.
    ZyrStatus_t now = g_ZyrStatus;
    pthread_mutex_unlock(&g_zyr_mutex);
    if (now.status != was.status || now.errcode != was.errcode)
        DebugInfo("cloud status:%d errcode:%d\r\n", (int)now.status, (int)now.errcode);
}

void SetZyrStartStatus(int status)
{
    // With set_status true the code argument is ignored, so errcode keeps its value.
    ZyrStatusChange(status, 0, true);
}

void SetZyrStartErrcode(int code)
{
    ZyrStatusChange(0, code, false);
}

// Copies both fields under one lock, so the copy is never half updated. out must not be NULL.
void GetZyrStatus(ZyrStatus_t *out)
{
    pthread_mutex_lock(&g_zyr_mutex);
    *out = g_ZyrStatus;
    pthread_mutex_unlock(&g_zyr_mutex);
}

// These accessors are single atomic loads and stores and need no lock. Reading two of them in a
// row gives no common snapshot.
int GetZyrSdkCapabilities(void) { return zyr_sdk_capabilities.load(); }
void SetZyrSdkCapabilities(int value) { zyr_sdk_capabilities = value; }
int GetZyrConnectStatus(void) { return zyr_connect_status.load(); }
void SetZyrConnectStatus(int value) { zyr_connect_status = value; }
int GetZyrIRestartStatus(void) { return zyr_restart.load(); }
void SetZyrIRestartStatus(int value) { zyr_restart = value; }
int GetZyrInService(void) { return zyr_in_service.load(); }

// ---- JSON ----------------------------------------------------------------------------

static void JsonDelete(cJSON *root)
{
    // The wipe has to come first: after the delete the strings' memory no longer belongs to the
    // tree.
    WipeJsonStrings(root);
    cJSON_Delete(root);
}

// A whole number within [lo, hi]; 0 or -1.
static int JsonWhole(const cJSON *item, double lo, double hi, long long *out)
{
    // cJSON_IsNumber is false for NULL, so a missing member fails here and callers can pass a
    // lookup's result unchecked.
    if (!cJSON_IsNumber(item))
        return -1;
    double v = item->valuedouble;
    // NaN and infinity are refused before the comparisons, and 15.5 fails because its floor is 15.
    // The range test must precede the cast, which is undefined for a value that long long cannot
    // hold.
    if (!isfinite(v) || v != floor(v) || v < lo || v > hi)
        return -1;
    *out = (long long)v;
    return 0;
}

// One value into out as type: 0, 1 when a text was cut to size, -1 when
// missing or of another kind (out untouched).
static int JsonTake(const cJSON *item, void *out, size_t size, CfgDataType_E type)
{
    long long whole = 0;
    // Only text looks at size. For the numeric kinds out must point to an object of the width
    // written below: 1, 2, 4 or 8 bytes.
    switch (type) {
    case CharTypeCfg:
    case SCharTypeCfg:
        // Signed and unsigned 32-bit values are accepted and the low byte is kept: 300 is stored
        // as 44 and -1 as 255.
        if (JsonWhole(item, -2147483648.0, 4294967295.0, &whole) != 0)
            return -1;
        *(uint8_t *)out = (uint8_t)(whole & 0xff);
        return 0;
    case ShortTypeCfg:
        // As above with the low 16 bits: 70000 is stored as 4464 and -1 as 65535.
        if (JsonWhole(item, -2147483648.0, 4294967295.0, &whole) != 0)
            return -1;
        *(uint16_t *)out = (uint16_t)(whole & 0xffff);
        return 0;
    case IntTypeCfg:
        // No wrapping here: 4294967295 is refused instead of turning into -1.
        if (JsonWhole(item, -2147483648.0, 2147483647.0, &whole) != 0)
            return -1;
        *(int32_t *)out = (int32_t)whole;
        return 0;
    case DoubleTypeCfg:
        if (!cJSON_IsNumber(item))
            return -1;
        *(double *)out = item->valuedouble;
        return 0;
    case StringTypeCfg: {
        if (!cJSON_IsString(item) || item->valuestring == NULL || size == 0)
            return -1;
        size_t n = strlen(item->valuestring);
        // Leaves room for the null. With size 4, "abc" is copied whole and gives 0, while "abcd"
        // is stored as "abc" and gives 1.
        size_t k = n < size ? n : size - 1;
        memcpy(out, item->valuestring, k);
        ((char *)out)[k] = '\0';
        return k < n ? 1 : 0;
    }
    }
    return -1;
}

// Parses the whole text anew for one member, or for one member of a nested object when subkey is
// given. A text cut to size still counts as success, so a caller that must notice a cut passes a
// larger buffer and checks the length, as AnswerCode does.
int DecodeJsonStr(const char *json, const char *key, const char *subkey, void *out, size_t size, CfgDataType_E type)
{
    if (json == NULL || key == NULL || out == NULL)
        return -1;
    cJSON *root = cJSON_Parse(json);
    // The cJSON lookup returns NULL for a NULL root, so a text that does not parse ends as -1
    // without a test of its own.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (subkey != NULL)
        item = cJSON_IsObject(item) ? cJSON_GetObjectItemCaseSensitive(item, subkey) : NULL;
    int rc = item != NULL && JsonTake(item, out, size, type) >= 0 ? 0 : -1;
    JsonDelete(root);
    return rc;
}

// The credentials are checked, not cut: a cut password or host is wrong.
static int TakeAuthText(const cJSON *auth, const char *key, char *out, size_t size)
{
    // Only a cut text is an error here. A missing member or one of another kind also gives 0 and
    // leaves out as it was; the decision on such a field falls to TalesoCredentialsCheck.
    return JsonTake(cJSON_GetObjectItemCaseSensitive(auth, key), out, size, StringTypeCfg) == 1 ? -1 : 0;
}

// Fills info in place and leaves members it does not find untouched, so the caller has to zero it
// beforehand. After -1 it may be partly filled.
int DecodeJsonTalesoInfo(const char *text, TalesoInfo *info)
{
    if (text == NULL || info == NULL)
        return -1;
    cJSON *root = cJSON_Parse(text);
    if (root == NULL) {
        // The text carries the caster password: it stays out of the log.
        LogWrite(LOG_INFO, "%s 解析失败\r\n", "capability text");
        return -1;
    }
    int rc = 0;
    const cJSON *caps = cJSON_GetObjectItemCaseSensitive(root, "capabilities");
    if (!cJSON_IsArray(caps)) {
        DebugInfo("no capabilities \r\n");
        // The auth object is still read after this, so the debug output names both parts when both
        // are missing.
        rc = -1;
    } else {
        const cJSON *cap;
        cJSON_ArrayForEach(cap, caps)
        {
            // The entries share one record: for each field the last entry with a usable value
            // wins.
            if (!cJSON_IsObject(cap))
                continue;
            long long expire;
            // The bounds lie just inside the 64-bit range, which ends near 9.223e18, so the cast
            // in JsonWhole cannot overflow.
            if (JsonWhole(cJSON_GetObjectItemCaseSensitive(cap, "expireTime"), -9.2e18, 9.2e18, &expire) == 0)
                info->expireTime = expire;
            // The result is ignored, so a long name is kept in its cut form, unlike the
            // credentials below.
            JsonTake(cJSON_GetObjectItemCaseSensitive(cap, "capName"), info->capName, sizeof(info->capName),
                     StringTypeCfg);
            JsonTake(cJSON_GetObjectItemCaseSensitive(cap, "state"), &info->state, sizeof(info->state), IntTypeCfg);
        }
    }
    const cJSON *auth = cJSON_GetObjectItemCaseSensitive(root, "auth");
    if (!cJSON_IsObject(auth)) {
        DebugInfo("no auth \r\n");
        rc = -1;
    } else {
        JsonTake(cJSON_GetObjectItemCaseSensitive(auth, "port"), &info->port, sizeof(info->port), IntTypeCfg);
        if (TakeAuthText(auth, "host", info->host, sizeof(info->host)) != 0 ||
            TakeAuthText(auth, "source", info->source, sizeof(info->source)) != 0 ||
            TakeAuthText(auth, "user", info->user, sizeof(info->user)) != 0 ||
            TakeAuthText(auth, "password", info->password, sizeof(info->password)) != 0) {
            DebugInfo("auth member too long \r\n");
            rc = -1;
        }
    }
    JsonDelete(root);
    return rc;
}

// Printable characters only, at most max of them, none of bad.
static bool Printable(const char *text, size_t max, const char *bad)
{
    // Looking at no more than max + 1 characters is enough to tell a text that is too long from
    // one that just fits. An empty text passes.
    size_t n = strnlen(text, max + 1);
    if (n > max)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c > 0x7e || strchr(bad, c) != NULL)
            return false;
    }
    return true;
}

int TalesoCredentialsCheck(const TalesoInfo *info)
{
    if (info == NULL)
        return -1;
    // ':' would end the user name inside the Basic credentials.
    bool ok = NtripHostCheck(info->host) == 0 && info->port >= 1 && info->port <= 65535 &&
              NtripMountCheck(info->source) == 0 && Printable(info->user, TALESO_FIELD_MAX, ":") &&
              Printable(info->password, TALESO_FIELD_MAX, "");
    // The password may contain ':' because Basic credentials are split at the first one, which is
    // the one after the user name.
    return ok ? 0 : -1;
}

// ---- requests ------------------------------------------------------------------------

size_t Post_CallBack(void *data, size_t size, size_t count, std::string *answer)
{
    size_t n = size * count;
    // curl hands over the body in pieces, so the limit applies to the sum. An answer of exactly
    // TALESO_ANSWER_MAX bytes is still accepted.
    if (answer->size() + n > TALESO_ANSWER_MAX)
        return 0; // the library ends the request
    answer->append((const char *)data, n);
    return n;
}

// Has the exact signature curl expects of a write callback. curl_easy_setopt converts nothing, so
// Post_CallBack with its different parameter types is not passed directly.
static size_t WriteAnswer(char *data, size_t size, size_t count, void *answer)
{
    return Post_CallBack(data, size, count, (std::string *)answer);
}

// Ends a request when the process's threads are told to stop.
static int StopProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // curl calls this repeatedly during a transfer and a nonzero result makes curl_easy_perform
    // return an error. It takes effect only because SetRequest sets CURLOPT_NOPROGRESS to 0.
    return WorkThreadsStopping() ? 1 : 0;
}

static void SettingUnusable(const char *what)
{
    // exchange returns the old value, so of several threads arriving together one writes the line.
    // Address and application id share the flag: once one was logged, the other stays silent until
    // TalesoReset.
    if (!s_setting_logged.exchange(true))
        LogWrite(LOG_INFO, "Cloud service %s not set or not usable: service not used\r\n", what);
}

// The service's address (without a trailing '/') and the application id
// from the factory settings, checked; 0 or -1.
static int TalesoSettings(char *url, size_t urllen, char *appid, size_t appidlen)
{
    if (FactoryDefaultText(TALESO_FACTORY_SECTION, TALESO_URL_KEY, url, urllen) != 0 || url[0] == '\0') {
        SettingUnusable("address");
        return -1;
    }
    size_t n = strlen(url);
    while (n > 0 && url[n - 1] == '/')
        url[--n] = '\0';
    bool web = strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0;
    // The scheme is compared in lower case only. The space goes into the refused characters
    // because Printable would otherwise let it through.
    if (!web || !Printable(url, urllen, " ")) {
        SettingUnusable("address");
        return -1;
    }
    // digits also guards the loop below: appid is read only after FactoryDefaultText has delivered
    // it.
    bool digits = FactoryDefaultText(TALESO_FACTORY_SECTION, TALESO_APPID_KEY, appid, appidlen) == 0 && appid[0] != 0;
    for (const char *p = appid; digits && *p != '\0'; p++)
        digits = isdigit((unsigned char)*p) != 0;
    if (!digits) {
        SettingUnusable("application id");
        return -1;
    }
    return 0;
}

// The serial number, letters and digits only, as it goes into a path.
static int TalesoSerial(char *sn, size_t len)
{
    if (GetReceiverConfigText(ENTRY_SERIAL_NUMBER, sn, len) <= 0)
        return -1;
    for (const char *p = sn; *p != '\0'; p++) {
        if (!isalnum((unsigned char)*p)) {
            DebugInfo("serial number not usable in a request\r\n");
            return -1;
        }
    }
    return 0;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is not read
// again. clear alone would only reset the length.
static void Wipe(std::string *s)
{
    if (!s->empty())
        OPENSSL_cleanse(&(*s)[0], s->size());
    s->clear();
}

// "data=" and the Base64 of obj's JSON text (obj is deleted); "" when the
// text is too long or out of memory.
static std::string RequestBody(cJSON *obj)
{
    char *json = obj != NULL ? cJSON_PrintUnformatted(obj) : NULL;
    cJSON_Delete(obj);
    std::string body;
    if (json == NULL)
        return body;
    size_t n = strlen(json);
    // The length limit is tested before the encoding, which also keeps the cast to int in range.
    char *b64 = n <= TALESO_BODY_JSON_MAX ? EncodeBase64((const unsigned char *)json, (int)n) : NULL;
    if (b64 != NULL)
        body = std::string("data=") + b64;
    else if (n > TALESO_BODY_JSON_MAX)
        DebugInfo("request text too long:%d\r\n", (int)n);
    // The two buffers come from different allocators: cJSON_free must match the one cJSON printed
    // with, while the Base64 text is released with free.
    free(b64);
    cJSON_free(json);
    return body;
}

static void RequestFailed(int capability, int code, const char *text)
{
    // The number goes to the log only for the other requests; the debug output has it in both
    // cases.
    if (capability) {
        DebugInfo("curl request failed:%d, %s \r\n", code, text);
        LogWrite(LOG_INFO, "curl request failed: %s \r\n", text);
    } else {
        DebugInfo("request failed:%d, %s \r\n", code, text);
        LogWrite(LOG_INFO, "curl request failed:%d, %s \r\n", code, text);
    }
}

// Sets the options of one request; 0 or -1.
static int SetRequest(CURL *curl, const char *url, struct curl_slist *headers, const std::string &body,
                      std::string *answer)
{
    // The chain stops at the first option refused. CURLOPT_POSTFIELDSIZE has to be set before
    // CURLOPT_COPYPOSTFIELDS, which copies that many bytes. curl does not copy headers or answer,
    // so both must outlive the transfer. CURLOPT_POSTREDIR keeps a redirected request a POST with
    // its body, where curl would otherwise turn it into a GET after a 301, 302 or 303.
    // CURLOPT_NOSIGNAL keeps curl's timeouts from using signals, which matters with several
    // threads.
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_MAXREDIRS, (long)TALESO_REDIRECTS_MAX) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_POSTREDIR, (long)CURL_REDIR_POST_ALL) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)TALESO_CONNECT_MS) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)TALESO_REQUEST_MS) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body.size()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAnswer) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopProgress) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    return ok ? 0 : -1;
}

// POSTs body to the service's path; the answer text into *answer. 0, or -1
// when no answer with HTTP status 200 came.
static int TalesoPost(const std::string &path, const std::string &body, int capability, std::string *answer)
{
    char base[TALESO_URL_MAX];
    char appid[TALESO_APPID_MAX + 1];
    // An empty body is how RequestBody reports failure, so such a request ends here before any
    // connection.
    if (body.empty() || TalesoSettings(base, sizeof(base), appid, sizeof(appid)) != 0)
        return -1;
    std::string url = std::string(base) + "/DiffServer/" + path;
    DebugInfo("set url = %s\r\n", url.c_str());
    std::string appid_line = std::string("appid: ") + appid;
    struct curl_slist *headers = curl_slist_append(NULL, appid_line.c_str());
    // curl_slist_append returns NULL on failure and leaves the list as it was. headers therefore
    // keeps the first node for the free below, and more only shows whether all lines were added.
    struct curl_slist *more = headers != NULL ? curl_slist_append(headers, "version: " TALESO_VERSION) : NULL;
    // No "Expect: 100-continue" round trip for the small bodies.
    more = more != NULL ? curl_slist_append(more, "Expect:") : NULL;
    CURL *curl = more != NULL ? curl_easy_init() : NULL;
    int rc = -1;
    if (curl != NULL && SetRequest(curl, url.c_str(), headers, body, answer) == 0) {
        // Requests are bounded; a cancel inside the library would leak it.
        int old;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        CURLcode res = curl_easy_perform(curl);
        pthread_setcancelstate(old, NULL);
        long status = 0;
        // curl counts a 404 or 500 as a completed transfer, so the HTTP status is tested apart
        // from res. After redirects it is the status of the last answer.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (res != CURLE_OK)
            RequestFailed(capability, (int)res, curl_easy_strerror(res));
        else if (status != 200)
            RequestFailed(capability, (int)status, "HTTP status");
        else
            rc = 0;
    } else {
        RequestFailed(capability, -1, "no request handle");
    }
    // The handle still refers to the header list, so it goes first. Both calls accept NULL, which
    // covers the paths where setting up failed.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return rc;
}

// Standard Base64 with its padding, nothing else.
static bool Base64Strict(const char *text, size_t n)
{
    // This also guarantees n >= 4 below, so n - 2 cannot wrap around.
    if (n == 0 || n % 4 != 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '=') {
            // Padding may stand only in the last two places, and in the first of them only when
            // the second is padding too: "QQ==" and "QUI=" pass, "QQ=A" does not.
            if (i < n - 2 || (i == n - 2 && text[n - 1] != '='))
                return false;
        } else if (!isalnum(c) && c != '+' && c != '/') {
            return false;
        }
    }
    return true;
}

// The answer's "data" (at most data_max characters), decoded into *decoded,
// and its "errorcode" into *code; 0 or -1.
static int AnswerCode(const std::string &answer, size_t data_max, std::string *decoded, int *code)
{
    // Sized for the largest answer, so data_max must not exceed TALESO_CAP_DATA_MAX.
    char data[TALESO_CAP_DATA_MAX + 2];
    // Room for one character more than allowed shows a text that is too long.
    if (DecodeJsonStr(answer.c_str(), "data", NULL, data, data_max + 2, StringTypeCfg) != 0)
        return -1;
    size_t n = strlen(data);
    int rc = -1;
    if (n <= data_max && Base64Strict(data, n)) {
        int len = 0;
        unsigned char *text = DecodeBase64(data, (int)n, &len);
        // A null inside the decoded bytes would end the text early for the JSON parser, and the
        // rest would go unnoticed.
        if (text != NULL && len > 0 && memchr(text, '\0', (size_t)len) == NULL) {
            decoded->assign((const char *)text, (size_t)len);
            rc = DecodeJsonStr(decoded->c_str(), "errorcode", NULL, code, sizeof(*code), IntTypeCfg);
        }
        if (text != NULL) {
            OPENSSL_cleanse(text, (size_t)n);
            free(text);
        }
    }
    OPENSSL_cleanse(data, sizeof(data));
    // On success the caller owns the decoded text and has to wipe it if it can hold credentials,
    // as GetTalesoSDKInfo does.
    if (rc != 0)
        Wipe(decoded);
    return rc;
}

// One request: obj (deleted here) to path; the service's code into *code
// and its decoded answer into *decoded. 0, or -1 when it failed.
static int TalesoExchange(const std::string &path, cJSON *obj, size_t data_max, int capability, std::string *decoded,
                          int *code)
{
    // RequestBody deletes obj whether or not it succeeds, so callers must not touch it afterwards.
    std::string body = RequestBody(obj);
    std::string answer;
    int rc = TalesoPost(path, body, capability, &answer);
    if (rc == 0)
        rc = AnswerCode(answer, data_max, decoded, code);
    // An empty answer means nothing arrived, which TalesoPost or its settings check has already
    // dealt with.
    if (rc != 0 && !answer.empty())
        DebugInfo("%s: answer not as expected\r\n", path.c_str());
    // The raw answer can carry the caster password in Base64, so it is wiped whatever the result.
    // After -1 *code may be unset, so callers test the return value first.
    Wipe(&answer);
    return rc;
}

// A position on Earth, not the empty record; the height bound keeps its
// text short.
static bool PositionUsable(double lat, double lon, double hgt)
{
    return isfinite(lat) && isfinite(lon) && isfinite(hgt) && fabs(lat) <= 90 && fabs(lon) <= 180 &&
           fabs(hgt) < 100000 && !(lat == 0 && lon == 0);
}

// ddmm.mmmm of a GGA record in degrees, negative on the side neg.
static double GgaDegrees(double ddmm, uint8_t dir, char neg)
{
    // Example: 3112.5 gives 31 whole degrees and 12.5 minutes, so 31 + 12.5 / 60 = 31.208333, or
    // -31.208333 when dir equals neg.
    double deg = floor(ddmm / 100.0);
    double v = deg + (ddmm - deg * 100.0) / 60.0;
    return dir == (uint8_t)neg ? -v : v;
}

// The fused position when the fusion has one, else the board's latest
// fix; 0, or -1 when there is neither.
static int InServicePosition(double *lat, double *lon, double *hgt)
{
    // The record is copied under its lock, so latitude, longitude and height belong to the same
    // update.
    pthread_mutex_lock(&g_ValidInsPara_mutex);
    M5003Info ins = g_ValidInsPara;
    pthread_mutex_unlock(&g_ValidInsPara_mutex);
    if (PositionUsable(ins.Lat, ins.Lon, ins.Hgt)) {
        *lat = ins.Lat;
        *lon = ins.Lon;
        *hgt = ins.Hgt;
        return 0;
    }
    // Fallback from the board's GGA record. Adding the undulation to the altitude turns height
    // above the geoid into height above the ellipsoid.
    GGAInfo gga;
    memset(&gga, 0, sizeof(gga));
    if (GetGNSSInfoFromSharedMemory(ENTRY_GGA, &gga) != 0 || gga.fix_status == 0)
        return -1;
    *lat = GgaDegrees(gga.latitude, gga.latdir, 'S');
    *lon = GgaDegrees(gga.longitude, gga.londir, 'W');
    *hgt = gga.altitude + gga.undulation;
    // The outputs are already written when this test fails, so they are valid only with a result
    // of 0.
    return PositionUsable(*lat, *lon, *hgt) ? 0 : -1;
}

// The number is printed here and added as raw JSON, which sets the count of decimals: 31.5 with 8
// decimals goes out as 31.50000000. Values must be finite, as "nan" would not be JSON;
// PositionUsable sees to that.
static void AddNumber(cJSON *obj, const char *key, int decimals, double v)
{
    char text[48];
    snprintf(text, sizeof(text), "%.*f", decimals, v);
    cJSON_AddRawToObject(obj, key, text);
}

// Returns the service's own code, or -1 when there is no serial number, no position or no usable
// answer. It blocks until the request ends.
int GetIfInService(void)
{
    char sn[TALESO_SERIAL_MAX + 1];
    double lat, lon, hgt;
    if (TalesoSerial(sn, sizeof(sn)) != 0)
        return -1;
    if (InServicePosition(&lat, &lon, &hgt) != 0) {
        DebugInfo("%s: no position yet\r\n", __func__);
        return -1;
    }
    // If memory runs out, the cJSON add calls ignore the NULL object and RequestBody turns it into
    // an empty body, so the request fails without a check here.
    cJSON *obj = cJSON_CreateObject();
    AddNumber(obj, "lat", 8, lat);
    AddNumber(obj, "lon", 8, lon);
    AddNumber(obj, "hgt", 4, hgt);
    std::string decoded;
    int code;
    if (TalesoExchange(std::string("in.service/dsk/") + sn, obj, TALESO_DATA_MAX, 0, &decoded, &code) != 0)
        return -1;
    DebugInfo("%s, errorcode:%d\r\n", __func__, code);
    return code;
}

// A password member shown as "***", for the debug line of the inner text.
static std::string MaskedInner(const char *text)
{
    cJSON *root = cJSON_Parse(text);
    // The text itself is not echoed, since it may hold the password even when it does not parse.
    if (root == NULL)
        return "(not JSON)";
    cJSON *auth = cJSON_GetObjectItemCaseSensitive(root, "auth");
    if (cJSON_IsObject(auth) && cJSON_GetObjectItemCaseSensitive(auth, "password") != NULL)
        cJSON_ReplaceItemInObjectCaseSensitive(auth, "password", cJSON_CreateString("***"));
    char *out = cJSON_PrintUnformatted(root);
    std::string masked = out != NULL ? out : "";
    cJSON_free(out);
    JsonDelete(root);
    return masked;
}

// The inner text arrives plain or with every quote escaped once more; the
// escaped form loses exactly the backslash before each quote, so a
// credential holding a quote or a backslash keeps it.
static void InnerUnescape(char *text)
{
    // A text that already parses must stay as it is: removing backslashes from it would break a
    // credential that holds an escaped quote.
    cJSON *plain = cJSON_Parse(text);
    if (plain != NULL) {
        JsonDelete(plain);
        return;
    }
    // Works in place, as w never gets ahead of r. Example: {\"a\":\"x\"} becomes {"a":"x"}, and
    // \\" becomes \", which still stands for a quote inside a string.
    char *w = text;
    for (const char *r = text; *r != '\0'; r++) {
        if (r[0] == '\\' && r[1] == '"')
            continue;
        *w++ = *r;
    }
    *w = '\0';
}

// The capability answer's inner text into info; 0, or -1 when it is not
// there, cannot be parsed or its credentials fail the checks.
static int CapabilityRecord(const std::string &decoded, TalesoInfo *info)
{
    char inner[TALESO_INNER_MAX + 2];
    // A text that had to be cut fills the buffer with TALESO_INNER_MAX + 1 characters, which the
    // length test then catches.
    if (DecodeJsonStr(decoded.c_str(), "data", NULL, inner, sizeof(inner), StringTypeCfg) != 0 ||
        strlen(inner) > TALESO_INNER_MAX) {
        DebugInfo("capability text missing or too long\r\n");
        OPENSSL_cleanse(inner, sizeof(inner));
        return -1;
    }
    InnerUnescape(inner);
    DebugInfo("clear \\:%s ,%d\r\n", MaskedInner(inner).c_str(), (int)strlen(inner));
    // Parsing goes into a local record so that *info changes only once the credentials have
    // passed. The zeroing matters because members missing from the text are left untouched.
    TalesoInfo rec;
    memset(&rec, 0, sizeof(rec));
    int rc = DecodeJsonTalesoInfo(inner, &rec);
    OPENSSL_cleanse(inner, sizeof(inner));
    if (rc == 0 && TalesoCredentialsCheck(&rec) != 0) {
        DebugInfo("caster credentials not usable\r\n");
        LogWrite(LOG_WARN, "Cloud service: caster credentials not usable\r\n");
        rc = -1;
    }
    // These lines leave out rec.password. A secret field added to the record has to stay out of
    // them as well.
    if (rc == 0) {
        *info = rec;
        DebugInfo("taleso_info:%lld \r\n", (long long)rec.expireTime);
        DebugInfo("taleso_info:%s \r\n", rec.capName);
        DebugInfo("taleso_info:%d \r\n", rec.state);
        DebugInfo("taleso_info:%s \r\n", rec.host);
        DebugInfo("taleso_info:%d \r\n", rec.port);
        DebugInfo("taleso_info:%s \r\n", rec.user);
        DebugInfo("taleso_info:%s \r\n", rec.source);
        LogWrite(LOG_INFO, "taleso_info:%s \r\n", rec.host);
        LogWrite(LOG_INFO, "taleso_info:%d \r\n", rec.port);
        LogWrite(LOG_INFO, "taleso_info:%s \r\n", rec.user);
        LogWrite(LOG_INFO, "taleso_info:%s \r\n", rec.source);
    }
    // The local copy holds the password, so it is wiped on success and on failure.
    OPENSSL_cleanse(&rec, sizeof(rec));
    return rc;
}

// info is filled only when the service's code is ZYR_CAP_STAT_GET_SUCESS and CapabilityRecord
// accepts the text. Otherwise the result is the service's code or -1 and info is unchanged.
int GetTalesoSDKInfo(TalesoInfo *info)
{
    char sn[TALESO_SERIAL_MAX + 1];
    char hw[16];
    if (info == NULL || TalesoSerial(sn, sizeof(sn)) != 0)
        return -1;
    GetReceiverConfigText(ENTRY_HARDWARE_VERSION, hw, sizeof(hw));
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "deviceId", sn);
    cJSON_AddStringToObject(obj, "deviceType", hw);
    std::string decoded;
    int code;
    if (TalesoExchange(std::string("kestgeo.core.reload.dsk/dsk/") + sn, obj, TALESO_CAP_DATA_MAX, 1, &decoded,
                       &code) != 0)
        return -1;
    DebugInfo("errorcode:%d\r\n", code);
    // The 0 or -1 of CapabilityRecord replaces the code. CapabilityStep compares the result with
    // ZYR_CAP_STAT_GET_SUCESS, so a good record counts as success only while that constant is 0.
    if (code == ZYR_CAP_STAT_GET_SUCESS)
        code = CapabilityRecord(decoded, info);
    Wipe(&decoded);
    return code;
}

// Sends the sentence found in shared memory at the time of the call, not one handed over by the
// poster. It blocks for the whole request, which is why CloudWorkThread calls it.
int SendGGAToCloud(void)
{
    char sn[TALESO_SERIAL_MAX + 1];
    // sizeof does not evaluate its operand, so the null pointer is never followed. The extra byte
    // leaves room for a terminator when NMEA is filled to its end.
    char gga[sizeof(((GNSSInfo *)0)->NMEA) + 1];
    memset(gga, 0, sizeof(gga));
    if (TalesoSerial(sn, sizeof(sn)) != 0 || GetGNSSInfoFromSharedMemory(ENTRY_NMEA, gga) != 0)
        return -1;
    gga[sizeof(gga) - 1] = '\0';
    ReplaceEnterCharacterWithNULL(gga);
    if (gga[0] == '\0')
        return -1;
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "gga", gga);
    std::string decoded;
    int code;
    if (TalesoExchange(std::string("kestgeo.core.upload/gga/") + sn, obj, TALESO_DATA_MAX, 0, &decoded, &code) != 0)
        return -1;
    DebugInfo("%s, errorcode:%d\r\n", decoded.c_str(), code);
    return code;
}

// Names the user and host in the body; unlike the other requests it needs no serial number in the
// path. It blocks the caller until the request ends.
int SendUserTermination(const char *user, const char *host)
{
    if (user == NULL || host == NULL) {
        DebugInfo("%s:return -1\r\n", __func__);
        return -1;
    }
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "user", user);
    cJSON_AddStringToObject(obj, "host", host);
    std::string decoded;
    int code;
    if (TalesoExchange("kestgeo.core.notice/termination", obj, TALESO_DATA_MAX, 0, &decoded, &code) != 0)
        return -1;
    DebugInfo("%s, errorcode:%d\r\n", decoded.c_str(), code);
    return code;
}

// ---- bootstrap ----------------------------------------------------------------------

typedef struct {
    // Compared with the state member of the capability record.
    int state;
    // Goes into g_ZyrStatus.errcode, for the enabled state too, where it is STAT_ZYR_AUTH_SUCESS.
    int errcode;
    const char *debug;
    const char *log;
} AccountState;

// Only TALESO_ENABLE lets AccountStep succeed; a state without a row is refused as unknown.
static const AccountState kAccountStates[] = {
    {TALESO_ENABLE, STAT_ZYR_AUTH_SUCESS, "Taleso Service Enable\r\n", "Taleso Service Enable\r\n"},
    {TALESO_UNAUTH, ERR_ZYR_CAP_INACTIVE, "Taleso Service Unauthorized\r\n", "Taleso Service Unauthorized !\r\n"},
    {TALESO_EXPIRED, ERR_ZYR_CAP_EXPIRED, "Taleso Service Expired\r\n", "Taleso Service Expired !\r\n"},
    {TALESO_DISABLED, ERR_ZYR_CAP_DISABLED, "Taleso Service Disabled\r\n", "Taleso Service Disabled !\r\n"},
};

static int InServiceStep(void)
{
    SetZyrStartStatus(STAT_ZYR_IN_SERVICE);
    int rc = GetIfInService();
    // Stored before it is judged, so GetZyrInService also shows refusals and -1.
    zyr_in_service = rc;
    if (rc == ZYR_INSERVICE_STAT)
        return 0;
    // Anything but the out-of-service code, including the -1 of a missing position or serial
    // number, is recorded as a failed call.
    SetZyrStartErrcode(rc == ZYR_INSERVICE_ERR_OUT_OF_SERVICE ? ERR_ZYR_OUT_OF_SERVICE_AREA : ERR_ZYR_INVOKE_API_FAIL);
    LogWrite(LOG_INFO, "GetIfInService failed\r\n");
    return -1;
}

static int CapabilityStep(TalesoInfo *info)
{
    SetZyrStartStatus(STAT_ZYR_REQUEST_CAPABILITY);
    // Replaces the errcode left by an earlier attempt while the request is running.
    SetZyrStartErrcode(ERR_ZYR_AUTHING);
    int rc = GetTalesoSDKInfo(info);
    zyr_sdk_capabilities = rc;
    if (rc == ZYR_CAP_STAT_GET_SUCESS)
        return 0;
    if (rc == ZYR_CAP_ERR_NO_DEVID || rc == ZYR_CAP_ERR_NO_SDK)
        SetZyrStartErrcode(ERR_ZYR_CAP_NOT_FOUND);
    else if (rc == ZYR_CAP_ERR_SERV_FAULT)
        SetZyrStartErrcode(ERR_ZYR_SERV_FAULT);
    else
        SetZyrStartErrcode(ERR_ZYR_INVOKE_API_FAIL);
    DebugInfo("GetTalesoSDKInfo failed\r\n");
    LogWrite(LOG_INFO, "GetTalesoSDKInfo failed\r\n");
    return -1;
}

static int AccountStep(const TalesoInfo *info)
{
    SetZyrStartStatus(STAT_ZYR_AUTH);
    for (const AccountState &s : kAccountStates) {
        if (s.state != info->state)
            continue;
        SetZyrStartErrcode(s.errcode);
        DebugInfo("%s", s.debug);
        LogWrite(LOG_INFO, "%s", s.log);
        return s.state == TALESO_ENABLE ? 0 : -1;
    }
    // No errcode is set on this path, so within TalesoInit the record still shows ERR_ZYR_AUTHING.
    DebugInfo("Taleso Service Unknown State\r\n");
    LogWrite(LOG_INFO, "Taleso Service Unknown State !\r\n");
    return -1;
}

// The && chain fixes the order: the capability request is sent only for a served position, and the
// account is judged only on a record just fetched. It blocks for up to two requests. On 0, info
// holds the caster password in plain text.
int TalesoInit(TalesoInfo *info)
{
    if (info == NULL)
        return -1;
    memset(info, 0, sizeof(*info));
    int rc = InServiceStep() == 0 && CapabilityStep(info) == 0 && AccountStep(info) == 0 ? 0 : -1;
    if (rc != 0)
        OPENSSL_cleanse(info, sizeof(*info)); // nothing of a refused account is handed on
    return rc;
}

// ---- GGA upload worker -------------------------------------------------------------

static pthread_mutex_t s_cloud_mutex = PTHREAD_MUTEX_INITIALIZER;
// Signals a change of s_gga_pending or a stop of the threads; waiters must test both again after
// waking.
static pthread_cond_t s_cloud_cond = PTHREAD_COND_INITIALIZER;
static bool s_cloud_running; // under s_cloud_mutex
// Also under s_cloud_mutex. It is a flag and not a count, so several posts during one upload lead
// to a single further upload.
static bool s_gga_pending;
static pthread_once_t s_cloud_once = PTHREAD_ONCE_INIT;

// Taking the mutex keeps the broadcast from falling between the worker's test and its wait, where
// it would be lost and the worker would sleep on.
static void CloudWake(void)
{
    pthread_mutex_lock(&s_cloud_mutex);
    pthread_cond_broadcast(&s_cloud_cond);
    pthread_mutex_unlock(&s_cloud_mutex);
}

// Run through pthread_once, so repeated posts do not register the wake-up again.
static void CloudOnce(void)
{
    WorkThreadsOnStop(CloudWake);
}

static void *CloudWorkThread(void *)
{
    pthread_mutex_lock(&s_cloud_mutex);
    for (;;) {
        // A loop, because pthread_cond_wait may return without a signal.
        while (!s_gga_pending && !WorkThreadsStopping())
            pthread_cond_wait(&s_cloud_cond, &s_cloud_mutex);
        if (WorkThreadsStopping())
            break;
        // Cleared before the upload, so a post arriving while it runs is kept and causes another
        // round.
        s_gga_pending = false;
        // The mutex is released for the request, or CloudGgaUploadPost would block for as long as
        // the network takes.
        pthread_mutex_unlock(&s_cloud_mutex);
        DebugInfo("gga get errorcode:%d\r\n", SendGGAToCloud());
        pthread_mutex_lock(&s_cloud_mutex);
    }
    // Changed under the mutex together with leaving the loop, so a later post sees either a worker
    // that will look at the flag or none at all.
    s_cloud_running = false;
    pthread_mutex_unlock(&s_cloud_mutex);
    return NULL;
}

// Asks for an upload and returns without waiting for it. The worker is started by the first post
// and then reused.
void CloudGgaUploadPost(void)
{
    pthread_once(&s_cloud_once, CloudOnce);
    pthread_mutex_lock(&s_cloud_mutex);
    s_gga_pending = true;
    if (!s_cloud_running && !WorkThreadsStopping()) {
        // The mutex is held across the start, so the new thread waits at its first lock until
        // s_cloud_running is set and cannot clear it too early.
        if (StartWorkThread(CloudWorkThread, NULL, CLOUD_WORK_STACK) == 0) {
            s_cloud_running = true;
        } else {
            // Without a worker the request is dropped; the next post tries to start the thread
            // again.
            s_gga_pending = false;
            LogWrite(LOG_ERROR, "Create cloud thread failed!\r\n");
        }
    }
    // Without a waiting thread this does nothing, and a worker busy uploading finds the flag on
    // its next test.
    pthread_cond_signal(&s_cloud_cond);
    pthread_mutex_unlock(&s_cloud_mutex);
}

// Restores the starting values but does not stop the worker: s_cloud_running stays as it is, and
// an upload under way continues. The two mutexes are taken one after the other, never nested, so
// no lock order arises.
void TalesoReset(void)
{
    pthread_mutex_lock(&g_zyr_mutex);
    g_ZyrStatus.status = STAT_ZYR_DISCONNECT;
    g_ZyrStatus.errcode = ERR_ZYR_NOT_INITED;
    pthread_mutex_unlock(&g_zyr_mutex);
    zyr_in_service = 1;
    zyr_sdk_capabilities = 1;
    zyr_connect_status = 0;
    zyr_restart = 0;
    s_setting_logged = false;
    pthread_mutex_lock(&s_cloud_mutex);
    s_gga_pending = false;
    pthread_mutex_unlock(&s_cloud_mutex);
}
