// The screen's fonts, its two-language texts and the small files that keep
// the interface's own state across restarts (language, first-start guide,
// the settings page's two switches), and the JSON texts of the task page
// and the device QR code.
#ifndef MODULE_OLED_OLED_CONFIG_H
#define MODULE_OLED_OLED_CONFIG_H

#include <stdint.h>

#include <atomic>

#include "lvgl/lvgl.h"

#define LANGUAGE_FILE_PATH "/app/Language.ini"
#define DEVINIT_FILE_PATH "/app/DevInit.ini"
#define OLED_SETTING_FILE_PATH "/app/Oled_Setting.json"

// ---- fonts ----------------------------------------------------------------

typedef enum {
    FONT_SIZE_14 = 0,
    FONT_SIZE_16,
    FONT_SIZE_18,
    FONT_SIZE_20,
    FONT_SIZE_22,
    FONT_SIZE_24, // drawn 22 px high
    FONT_SIZE_26,
    FONT_SIZE_30,
    FONT_SIZE_40,
    FONT_SIZE_50,
    FONT_SIZE_BB_20,
    FONT_SIZE_BB_26,
    FONT_SIZE_BB_30,
    FONT_SIZE_BB_35,
    FONT_SIZE_BB_100,
    FONT_SIZE_BB_130,
    FONT_SIZE_NUM_MAX,
} FontSize;

typedef struct {
    uint16_t size;    // pixel size
    const char *name; // font file
} FontConfig;

typedef struct {
    lv_ft_info_t info;
    lv_style_t style; // the font, centred text; empty when loading failed
} LvglFont;

extern const FontConfig FONT_CONFIGS[FONT_SIZE_NUM_MAX];
extern LvglFont g_Fonts[FONT_SIZE_NUM_MAX];

// FreeType and the sixteen fonts; 1, or 0 after releasing whatever loaded
// (the styles are then empty and labels use the default font).
int InitFreeType(void);

// ---- language and texts -----------------------------------------------------

typedef enum {
    LAN_CHINESE = 0,
    LAN_ENGLISH = 1,
    LAN_MAX_NUM = 2,
} Language;

extern Language g_language;
// 1 once the first-start language guide has been completed.
extern std::atomic<int> g_OledDevInit;
// The screen the back key returns to; NULL when there is none.
extern lv_obj_t *g_PrePage;

typedef enum {
    POPUP_MSG_REBOOT = 0,
    POPUP_MSG_CLOSING,
    POPUP_MSG_FRESET,
    POPUP_MSG_SET_UP_SUCESS,
    POPUP_MSG_INIT_INS,
    POPUP_MSG_LOADING,
    POPUP_MSG_SET_UP_FAIL,
    POPUP_MSG_LOAD_FAIL,
    POPUP_MSG_NO_POINTS,
    POPUP_MSG_CREATE_TASK,
    POPUP_MSG_SCAN_SUCESS,
    POPUP_MSG_LOAD_SUCESS,
    POPUP_MSG_SWITCH_TOOL_MODE,
    POPUP_MSG_SWITCH_NORMAL_MODE,
    POPUP_MSG_INS_UNAVAILABLE,
    POPUP_MSG_LASER_LOW_REFLECTED,
    POPUP_MSG_MOVE_FREELY,
    POPUP_MSG_ACCESS_DIFF_DATA,
    POPUP_MSG_OPEN_LASER,
    POPUP_MSG_CANNOT_DEL_BASE,
    POPUP_MSG_WAIT_LASER,
    POPUP_MSG_MAX,
} PopupMsgInfo_e;

#define RESET_MSG_NUM 4
#define MENU_TITLE_FIR_NUM 5
#define MENU_TITLE_OTHER_SET_NUM 2
#define BOTTOM_MSG_NUM 2
#define UPDATE_MSG_NUM 7
#define MINUE_ONE_TEXT_NUM 4
#define MEASURE_TEXT_NUM 13
#define SETTING_TEXT_NUM 2

// The current language's arrays (LanguageHandle points them).
extern const char *const *p_MsgInfo;
extern const char *const *p_ResetMsgInfo;
extern const char *const *p_MenuTitleFir;
extern const char *const *p_MenuTitleOtherSet;
extern const char *const *p_BottomMsginfo;
extern const char *const *p_UpdateMsginfo;
extern const char *const *p_MinueOneText;
extern const char *const *p_MeasureText;
extern const char *const *p_SettingText;

// Indexed by g_language.
extern const char QRCodeTitleList[LAN_MAX_NUM][32];

void ReadLanguageFromFile(void);
void SaveLanguageToFile(void);
// Points every table at the arrays of g_language, then saves the language.
void LanguageHandle(void);
void ReadDevInitStatusFromFile(void);
void SaveDevInitStatusToFile(void);

// ---- settings page switches -------------------------------------------------

bool GetSaveLaserEyeImage(void);
bool GetLaserRangingBack(void);
void SetSaveLaserEyeImage(bool on);
void SetLaserRangingBack(bool on);
// 0, or -1 (both false) when the file cannot be read or parsed.
int ReadNormalSettingFile(const char *path, bool *save_picture, bool *ranging_back);
void SaveNormalSettingFile(void);

// ---- JSON texts ----------------------------------------------------------------

typedef struct {
    int ver;
    char sn[16];
    char hw[16];
    char bt_name[16];
    char bt_mac[32];
    char wifi_name[33];
    char wifi_mac[32];
    char Nav;
} QrCode_Devinfo;

typedef struct {
    char current_task[64];
} TaskManager_t;

// New heap texts the caller frees (NULL when out of memory).
char *QrCode_SerializeToJson(QrCode_Devinfo info);
char *TaskManagerSerializeToJson(TaskManager_t info);
// A broken text leaves task unchanged; 0.
int DeSerializeTaskManagerJson(const char *json, TaskManager_t *task);

// Start state of a fresh process (tests).
void OledConfigReset(void);

#endif
