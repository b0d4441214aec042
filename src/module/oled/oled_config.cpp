/*
 * Holds what the screens draw with and remember: fonts and their styles, the Chinese and English
 * texts, the language, the init status and two settings switches, plus the JSON forms of device
 * and task data. Pages read texts through the p_ pointers, which LanguageHandle aims at one
 * language's arrays. The language has to be read from its file before LanguageHandle runs, because
 * that call also writes the current language back. Small values live in one-line text files and
 * the switches in a JSON file.
 */
#include "module/oled/oled_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "common/config/configfile.h"
#include "platform/platform.h"
#include "tools/log/log.h"

// ---- fonts ----------------------------------------------------------------

#define FONT_SIMSUN "/app/icon/simsun.ttc"
#define FONT_BIGBLACK "/app/icon/bigblack.ttf"

// Row i describes g_Fonts[i]. The two rows of size 22 are separate slots: dropping one would shift
// every font after it.
const FontConfig FONT_CONFIGS[FONT_SIZE_NUM_MAX] = {
    {14, FONT_SIMSUN},   {16, FONT_SIMSUN},    {18, FONT_SIMSUN},    {20, FONT_SIMSUN},
    {22, FONT_SIMSUN},   {22, FONT_SIMSUN},    {26, FONT_SIMSUN},    {30, FONT_SIMSUN},
    {40, FONT_SIMSUN},   {50, FONT_SIMSUN},    {20, FONT_BIGBLACK},  {26, FONT_BIGBLACK},
    {30, FONT_BIGBLACK}, {35, FONT_BIGBLACK},  {100, FONT_BIGBLACK}, {130, FONT_BIGBLACK},
};

LvglFont g_Fonts[FONT_SIZE_NUM_MAX];
// Set once the styles have been initialised and left set even when loading fails, because the
// styles stay usable then.
static bool s_styles_ready;

static void ReleaseFonts(void)
{
    for (int i = 0; i < FONT_SIZE_NUM_MAX; i++) {
        // The styles go first: nothing may point at a destroyed font.
        lv_style_reset(&g_Fonts[i].style);
        // After a partial load the slots past the failed one hold NULL and are skipped. Clearing
        // the pointer keeps a later release from destroying the same font twice.
        if (g_Fonts[i].info.font != NULL) {
            lv_ft_font_destroy(g_Fonts[i].info.font);
            g_Fonts[i].info.font = NULL;
        }
    }
    lv_freetype_destroy();
}

int InitFreeType(void)
{
    if (s_styles_ready)
        ReleaseFonts(); // a second load starts afresh
    // Empty but usable styles whatever happens below: pages add them anyway.
    if (!s_styles_ready) {
        // Done only once: lv_style_init on a style that already has properties would drop their
        // memory without freeing it. Later loads rely on lv_style_reset in ReleaseFonts.
        for (int i = 0; i < FONT_SIZE_NUM_MAX; i++)
            lv_style_init(&g_Fonts[i].style);
        s_styles_ready = true;
    }
    // Unlike this file's 0 or -1 results, true means success here. The two zeros leave the cache's
    // size and byte limits at the library's defaults.
    if (!lv_freetype_init(64, 0, 0)) {
        LogWrite(LOG_INFO, "Freetype init failed\r\n");
        return 0;
    }
    for (int i = 0; i < FONT_SIZE_NUM_MAX; i++) {
        lv_ft_info_t *info = &g_Fonts[i].info;
        memset(info, 0, sizeof(*info));
        info->name = FONT_CONFIGS[i].name;
        // No memory image is given, so the font is read from the file in name.
        info->mem = NULL;
        // In this LVGL structure weight is the font size, not its boldness.
        info->weight = FONT_CONFIGS[i].size;
        info->style = FT_FONT_STYLE_NORMAL;
        if (!lv_ft_font_init(info)) {
            // Cleared before ReleaseFonts, which would otherwise try to destroy a font that was
            // not created.
            info->font = NULL;
            LogWrite(LOG_INFO, "Font init failed: Size=%d, File=%s\r\n", FONT_CONFIGS[i].size,
                     FONT_CONFIGS[i].name);
            // Loading is all or nothing: if slot 5 fails, the fonts of slots 0 to 4 are destroyed
            // too and their styles become empty again.
            ReleaseFonts();
            return 0;
        }
        lv_style_set_text_font(&g_Fonts[i].style, info->font);
        lv_style_set_text_align(&g_Fonts[i].style, LV_TEXT_ALIGN_CENTER);
    }
    return 1;
}

// ---- language and texts -----------------------------------------------------

Language g_language = LAN_CHINESE;
// Loaded from its state file; LvTimerBtnGoBack does nothing unless it is exactly 1.
std::atomic<int> g_OledDevInit{0};
lv_obj_t *g_PrePage = NULL;

// The position is the message number, so both languages must keep the same order. The first three
// entries are also indexed by Anim_Type_e in ShowSysCtlAnim: 0 restarting, 1 shutting down, 2
// factory reset. Inserting a text before them would show the wrong one during a shutdown.
static const char *const MsgInfoCn[POPUP_MSG_MAX] = {
    "正在重启",       "正在关机",       "正在恢复出厂设置",   "配置成功",
    "请初始化惯导!",  "正在加载中",     "配置失败",           "加载失败",
    "无点位可删除",   "请先应用或\n创建项目", "扫码成功",   "加载成功",
    "工具模式",       "普通模式",       "惯导不可用\r请任意走动", "激光反射弱",
    "请任意走动",     "请接入差分数据!", "请打开激光",        "基站下仍有点\n不可删除",
    "请等待激光开启",
};
static const char *const MsgInfoEn[POPUP_MSG_MAX] = {
    "Rebooting",       "Closing",          "Freseting",          "Setup Successful",
    "Please init INS", "Loading",          "Setup Failed",       "Load Failed",
    "No Points",       "Please apply\nor create task", "Scan Success", "Loaded OK",
    "Tool Mode",       "Normal Mode",      "INS unavailable\nmove freely", "Weak laser\nreflection",
    "Move freely",     "Please access\ndiff data!", "Open Laser!", "Base has points\nCant't delete",
    "Please wait\nlaser",
};
static const char *const ResetMsgInfoCn[RESET_MSG_NUM] = {"确定", "取消", "确认复位吗?", "确认删除吗?"};
static const char *const ResetMsgInfoEn[RESET_MSG_NUM] = {"Yes", "No", "Confirm Freset?",
                                                          "Confirm Deletion?"};
static const char *const MenuTitleFirCn[MENU_TITLE_FIR_NUM] = {"设备信息", "工作模式", "静态采集",
                                                               "其他设置", "测量模式"};
static const char *const MenuTitleFirEn[MENU_TITLE_FIR_NUM] = {"Device Info", "Work Mode", "Record",
                                                               "Other Settings", "Measure Mode"};
static const char *const MenuTitleOtherSetCn[MENU_TITLE_OTHER_SET_NUM] = {"恢复出厂", "语言设置"};
static const char *const MenuTitleOtherSetEn[MENU_TITLE_OTHER_SET_NUM] = {"System Freset",
                                                                          "Language Setting"};
static const char *const BottomMsginfoCn[BOTTOM_MSG_NUM] = {"重启", "关机"};
static const char *const BottomMsginfoEn[BOTTOM_MSG_NUM] = {"Reboot", "Power Off"};
static const char *const UpdateMsginfoCn[UPDATE_MSG_NUM] = {
    "开始升级", "升级系统中...", "升级屏幕中...", "升级数传中...", "升级板卡中...", "升级web中...",
    "升级完成，准备重启"};
static const char *const UpdateMsginfoEn[UPDATE_MSG_NUM] = {
    "Start Update",    "Updating OS...",  "Updating LCD...",  "Updating RADIO...",
    "Updating GNSS...", "Updating WEB...", "Update End,reboot"};
static const char *const MinueOneTextCn[MINUE_ONE_TEXT_NUM] = {"项目列表", "新建", "删除", "应用"};
static const char *const MinueOneTextEn[MINUE_ONE_TEXT_NUM] = {"Project", "New", "Delete", "Apply"};
static const char *const MeasureTextCn[MEASURE_TEXT_NUM] = {
    "测量模式", "模式选择", "杆长", "激光", "摄像头", "对中杆", "点",
    "线",       "面",       "名称", "初始化进度", "上一页", "下一页"};
static const char *const MeasureTextEn[MEASURE_TEXT_NUM] = {
    "Survey Mode", "Mode",    "Pole Length", "Laser", "Camera",        "Centering Rod", "Points",
    "Polyline",    "Polygon", "Name",        "Init Progress", "Prev", "Next"};
static const char *const SettingTextCn[SETTING_TEXT_NUM] = {"保存图片", "测距起始点-后方"};
static const char *const SettingTextEn[SETTING_TEXT_NUM] = {"Save Picture",
                                                            "Laser Ranging\nReference end Back"};

// Rows follow the language value, and LanguageHandle does not switch this array. Each row holds 31
// bytes and the terminator; the Chinese title takes 24 bytes in UTF-8.
const char QRCodeTitleList[LAN_MAX_NUM][32] = {"使用野外罗盘扫码", "Scan By\nFieldCompass"};

// The pointers start on Chinese, the default of g_language, so they can be read before
// LanguageHandle has run.
const char *const *p_MsgInfo = MsgInfoCn;
const char *const *p_ResetMsgInfo = ResetMsgInfoCn;
const char *const *p_MenuTitleFir = MenuTitleFirCn;
const char *const *p_MenuTitleOtherSet = MenuTitleOtherSetCn;
const char *const *p_BottomMsginfo = BottomMsginfoCn;
const char *const *p_UpdateMsginfo = UpdateMsginfoCn;
const char *const *p_MinueOneText = MinueOneTextCn;
const char *const *p_MeasureText = MeasureTextCn;
const char *const *p_SettingText = SettingTextCn;

// One row per table pointer: its Chinese and English arrays.
typedef struct {
    // The address of the p_ pointer itself, so that a loop can aim it at another array.
    const char *const **table;
    const char *const *lang[LAN_MAX_NUM];
} TextTable;

// A text table without a row here would stay Chinese after a switch to English. The inner order
// must match the Language values, which index it.
static const TextTable TEXT_TABLES[] = {
    {&p_MsgInfo, {MsgInfoCn, MsgInfoEn}},
    {&p_ResetMsgInfo, {ResetMsgInfoCn, ResetMsgInfoEn}},
    {&p_MenuTitleFir, {MenuTitleFirCn, MenuTitleFirEn}},
    {&p_MenuTitleOtherSet, {MenuTitleOtherSetCn, MenuTitleOtherSetEn}},
    {&p_BottomMsginfo, {BottomMsginfoCn, BottomMsginfoEn}},
    {&p_UpdateMsginfo, {UpdateMsginfoCn, UpdateMsginfoEn}},
    {&p_MinueOneText, {MinueOneTextCn, MinueOneTextEn}},
    {&p_MeasureText, {MeasureTextCn, MeasureTextEn}},
    {&p_SettingText, {SettingTextCn, SettingTextEn}},
};

// The first line of a small state file parsed with fmt ("Name:%d"); 0 and
// *value, or -1 when the file is missing or the line does not parse.
static int ReadIniValue(const char *path, const char *fmt, int *value)
{
    FILE *fp = PlatFopen(path, "r");
    if (fp == NULL)
        return -1;
    char line[2048];
    int rc = -1;
    // Text after the number is ignored, so "Language:1\r\n" gives 1. An empty file fails at fgets,
    // and on any failure *value keeps what the caller put there. fmt must convert exactly one int.
    if (fgets(line, sizeof(line), fp) != NULL && sscanf(line, fmt, value) == 1)
        rc = 0;
    fclose(fp);
    return rc;
}

// Replaced whole (a power cut never leaves a half-written file); a write
// failure is silent.
static void SaveIniValue(const char *path, const char *fmt, int value)
{
    // Ample for the formats used: "Language:" with the longest int, -2147483648, and the line end
    // makes 22 characters.
    char text[64];
    snprintf(text, sizeof(text), fmt, value);
    FileWriteMode(path, text, 0644);
}

void ReadLanguageFromFile(void)
{
    int value = 0;
    // A number that is neither language is ignored and the current language stays.
    if (ReadIniValue(LANGUAGE_FILE_PATH, "Language:%d", &value) == 0 &&
        (value == LAN_CHINESE || value == LAN_ENGLISH)) {
        g_language = (Language)value;
        printf("get language = %d\r\n", value);
    }
}

void SaveLanguageToFile(void)
{
    SaveIniValue(LANGUAGE_FILE_PATH, "Language:%d\r\n", (int)g_language);
}

void LanguageHandle(void)
{
    // Anything but English becomes Chinese, which keeps the index inside lang[].
    int lang = g_language == LAN_ENGLISH ? LAN_ENGLISH : LAN_CHINESE;
    // Only the pointers move. A label filled by lv_label_set_text has its own copy of the text and
    // shows the old language until it is set again.
    for (const TextTable &t : TEXT_TABLES)
        *t.table = t.lang[lang];
    SaveLanguageToFile();
}

void ReadDevInitStatusFromFile(void)
{
    int value = 0;
    // Unlike the language, any integer is accepted here. A missing or unreadable file leaves the
    // status unchanged.
    if (ReadIniValue(DEVINIT_FILE_PATH, "DevInit:%d", &value) == 0) {
        g_OledDevInit = value;
        printf("DevInit = %d\r\n", value);
    }
}

void SaveDevInitStatusToFile(void)
{
    SaveIniValue(DEVINIT_FILE_PATH, "DevInit:%d\r\n", g_OledDevInit.load());
}

// ---- settings page switches -------------------------------------------------

// Single bytes read by the survey threads without a lock.
static std::atomic<bool> SaveLaserEyeImage{false};
static std::atomic<bool> LaserRangingBack{false};

bool GetSaveLaserEyeImage(void)
{
    return SaveLaserEyeImage;
}

bool GetLaserRangingBack(void)
{
    return LaserRangingBack;
}

// Changes memory only; the switch reaches the file when SaveNormalSettingFile is called.
void SetSaveLaserEyeImage(bool on)
{
    SaveLaserEyeImage = on;
}

void SetLaserRangingBack(bool on)
{
    LaserRangingBack = on;
}

static bool JsonBool(const cJSON *root, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    // Only a JSON true counts. A missing key, the number 1 or the string "true" all give false.
    return cJSON_IsTrue(item);
}

// The values go to the caller's variables, not to the two switches; the setters have to be called
// to apply them. Both are false after a failure, so they can be used without checking the result.
int ReadNormalSettingFile(const char *path, bool *save_picture, bool *ranging_back)
{
    *save_picture = false;
    *ranging_back = false;
    FILE *fp = PlatFopen(path, "r");
    if (fp == NULL) {
        LogWrite(LOG_INFO, "%s 打开失败\r\n", path);
        return -1;
    }
    // Reads at most 1023 bytes and keeps one for the terminator. An object cut off at that point
    // does not parse and gives -1.
    char text[1024] = {0};
    size_t n = fread(text, 1, sizeof(text) - 1, fp);
    text[n] = '\0';
    cJSON *root = cJSON_Parse(text);
    if (root == NULL) {
        LogWrite(LOG_INFO, "%s 解析失败\r\n", path);
        fclose(fp);
        return -1;
    }
    *save_picture = JsonBool(root, "SavePicture");
    *ranging_back = JsonBool(root, "LaserRangingBack");
    cJSON_Delete(root);
    fclose(fp);
    return 0;
}

// Runs in the caller's thread; LV_timer_SysCtrl calls it so that the switches are stored before a
// restart or shutdown.
void SaveNormalSettingFile(void)
{
    cJSON *root = cJSON_CreateObject();
    if (root == NULL)
        return;
    cJSON_AddBoolToObject(root, "SavePicture", GetSaveLaserEyeImage());
    cJSON_AddBoolToObject(root, "LaserRangingBack", GetLaserRangingBack());
    char *text = cJSON_Print(root);
    // The printed text is a separate allocation, so the tree can go before the text is written.
    cJSON_Delete(root);
    if (text == NULL)
        return;
    if (FileWriteMode(OLED_SETTING_FILE_PATH, text, 0644) != 0)
        LogWrite(LOG_INFO, "%s 打开失败\r\n", OLED_SETTING_FILE_PATH);
    free(text);
}

// ---- JSON texts ----------------------------------------------------------------

// A fixed-width field as a string value, never past the field.
static void AddField(cJSON *obj, const char *key, const char *field, size_t width)
{
    char text[64];
    // A field filled to its last byte has no terminator, so the search stops at width: 16 used
    // bytes of 16 give n = 16. Longer contents are cut to 63 bytes.
    size_t n = strnlen(field, width);
    if (n >= sizeof(text))
        n = sizeof(text) - 1;
    memcpy(text, field, n);
    text[n] = '\0';
    cJSON_AddStringToObject(obj, key, text);
}

// The caller owns the returned string and must free it; NULL means that memory ran out.
char *QrCode_SerializeToJson(QrCode_Devinfo info)
{
    cJSON *root = cJSON_CreateObject();
    if (root == NULL)
        return NULL;
    cJSON_AddNumberToObject(root, "ver", info.ver);
    // The new object belongs to root, so the single cJSON_Delete below frees it as well. If it
    // cannot be created, the text simply has no "data" part.
    cJSON *data = cJSON_AddObjectToObject(root, "data");
    if (data != NULL) {
        AddField(data, "sn", info.sn, sizeof(info.sn));
        AddField(data, "hw", info.hw, sizeof(info.hw));
        AddField(data, "bt_name", info.bt_name, sizeof(info.bt_name));
        AddField(data, "bt_mac", info.bt_mac, sizeof(info.bt_mac));
        AddField(data, "wifi_name", info.wifi_name, sizeof(info.wifi_name));
        AddField(data, "wifi_mac", info.wifi_mac, sizeof(info.wifi_mac));
    }
    cJSON_AddNumberToObject(root, "Nav", info.Nav);
    // Printed without tabs and line breaks, which leaves fewer characters to encode than
    // cJSON_Print would.
    char *text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

// As with the QR text, the caller frees the result and must expect NULL.
char *TaskManagerSerializeToJson(TaskManager_t info)
{
    cJSON *root = cJSON_CreateObject();
    if (root == NULL)
        return NULL;
    AddField(root, "current_task", info.current_task, sizeof(info.current_task));
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    return text;
}

// Returns 0 whether or not the text parsed. task->current_task changes only when the key holds a
// string, so a caller that needs to tell the cases apart must preset it.
int DeSerializeTaskManagerJson(const char *json, TaskManager_t *task)
{
    cJSON *root = cJSON_Parse(json);
    if (root == NULL) {
        LogWrite(LOG_INFO, "%s 解析失败\r\n", json != NULL ? json : "");
        return 0;
    }
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, "current_task");
    if (cJSON_IsString(item) && item->valuestring != NULL)
        snprintf(task->current_task, sizeof(task->current_task), "%s", item->valuestring);
    cJSON_Delete(root);
    return 0;
}

// Restores the start values in memory only: no state file is rewritten and the loaded fonts stay.
void OledConfigReset(void)
{
    g_language = LAN_CHINESE;
    g_OledDevInit = 0;
    g_PrePage = NULL;
    for (const TextTable &t : TEXT_TABLES)
        *t.table = t.lang[LAN_CHINESE];
    SaveLaserEyeImage = false;
    LaserRangingBack = false;
}
