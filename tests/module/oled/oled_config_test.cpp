// The screen's state files, its two-language tables, the JSON texts of the
// task page and the device QR code, and the font set.
#include "module/oled/oled_config.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/init/pending_ui.h"
#include "module/oled/page/oled_page.h"
#include "simlib/layout.h"
#include "support/test_root.h"

namespace {


// Checks the screen's configuration code through files in the test's own directory tree: a test
// writes a text, has the code read it, and compares the globals, the return code and what is saved
// back. Real turns a path on the unit into the one under that tree. The language and the
// first-start flag are process-wide globals that outlive a case, so the loops over their files
// call OledConfigReset first. The other tests check the language tables, the JSON texts and the
// loading of the fonts.
class OledConfigTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(LayOutDevice(), 0);
    }
    // Both font files of the unit are links to the same host font, so the tests can tell sizes
    // apart but not typefaces. symlink fails if the name already exists, so a path can be linked
    // only once per test.
    void LinkFont(const char *unit_path) const
    {
        MakeDirs("/app/icon");
        ASSERT_EQ(symlink(kSimScreenFont, Real(unit_path).c_str()), 0);
    }
};

// Shared by the language and first-start tests. saved is the file's content after the code has
// run; the first-start test leaves it NULL and does not look at it.
struct IniCase {
    const char *name;
    const char *text; // NULL: no file
    Language language;
    const char *saved;
};

TEST_F(OledConfigTest, LanguageFileGivesTheLanguageAndIsRewrittenByTheSwitch)
{
    const std::string long_line = std::string(5000, '9');
    const IniCase cases[] = {
        {"missing", NULL, LAN_CHINESE, "Language:0\r\n"},
        {"english", "Language:1\r\n", LAN_ENGLISH, "Language:1\r\n"},
        {"chinese", "Language:0\r\n", LAN_CHINESE, "Language:0\r\n"},
        {"out of range", "Language:7\r\n", LAN_CHINESE, "Language:0\r\n"},
        {"negative", "Language:-1\r\n", LAN_CHINESE, "Language:0\r\n"},
        {"no number", "Language:en\r\n", LAN_CHINESE, "Language:0\r\n"},
        {"second line only", "\nLanguage:1\r\n", LAN_CHINESE, "Language:0\r\n"},
        {"overlong line", long_line.c_str(), LAN_CHINESE, "Language:0\r\n"},
    };
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, English from the case before could remain in g_language and hide that
        // a bad file has to give Chinese. The unlink does the same for the file.
        OledConfigReset();
        unlink(Real(LANGUAGE_FILE_PATH).c_str());
        if (c.text != NULL)
            WriteFile(LANGUAGE_FILE_PATH, c.text);
        ReadLanguageFromFile();
        // After both calls the file holds the language in force, not the text that was found:
        // "Language:7" falls back to Chinese and is replaced by "Language:0". The popup text shows
        // that the tables were repointed as well.
        LanguageHandle();
        EXPECT_EQ(g_language, c.language);
        EXPECT_EQ(ReadFile(LANGUAGE_FILE_PATH), c.saved);
        EXPECT_STREQ(p_MsgInfo[POPUP_MSG_REBOOT], c.language == LAN_ENGLISH ? "Rebooting" : "正在重启");
    }
}

TEST_F(OledConfigTest, FirstStartFlagFile)
{
    const IniCase cases[] = {
        // language field reused as the expected flag
        {"missing", NULL, (Language)0, NULL},
        {"done", "DevInit:1\r\n", (Language)1, NULL},
        {"not done", "DevInit:0\r\n", (Language)0, NULL},
        {"broken", "Dev:1\r\n", (Language)0, NULL},
    };
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The "done" case leaves the flag at 1; the reset keeps that from leaking into the cases
        // after it.
        OledConfigReset();
        unlink(Real(DEVINIT_FILE_PATH).c_str());
        if (c.text != NULL)
            WriteFile(DEVINIT_FILE_PATH, c.text);
        ReadDevInitStatusFromFile();
        EXPECT_EQ(g_OledDevInit.load(), (int)c.language);
    }
    g_OledDevInit = 1;
    SaveDevInitStatusToFile();
    EXPECT_EQ(ReadFile(DEVINIT_FILE_PATH), "DevInit:1\r\n");
    g_OledDevInit = 0;
    SaveDevInitStatusToFile();
    EXPECT_EQ(ReadFile(DEVINIT_FILE_PATH), "DevInit:0\r\n");
}

// Every table follows the switch, both ways; the texts with line breaks and
// the Chinese carriage return keep their bytes.
TEST_F(OledConfigTest, LanguageSwitchRepointsEveryTable)
{
    // table is the address of the table pointer, not its value, because LanguageHandle changes
    // where that pointer leads. A copy taken here would go on showing the language in force when
    // the rows were built.
    struct Row {
        const char *const *const *table;
        int index;
        const char *cn;
        const char *en;
    };
    const Row rows[] = {
        {&p_MsgInfo, POPUP_MSG_INS_UNAVAILABLE, "惯导不可用\r请任意走动", "INS unavailable\nmove freely"},
        {&p_MsgInfo, POPUP_MSG_WAIT_LASER, "请等待激光开启", "Please wait\nlaser"},
        {&p_MsgInfo, POPUP_MSG_CANNOT_DEL_BASE, "基站下仍有点\n不可删除", "Base has points\nCant't delete"},
        {&p_ResetMsgInfo, 0, "确定", "Yes"},
        {&p_ResetMsgInfo, 2, "确认复位吗?", "Confirm Freset?"},
        {&p_MenuTitleFir, 4, "测量模式", "Measure Mode"},
        {&p_MenuTitleOtherSet, 1, "语言设置", "Language Setting"},
        {&p_BottomMsginfo, 1, "关机", "Power Off"},
        {&p_UpdateMsginfo, 6, "升级完成，准备重启", "Update End,reboot"},
        {&p_MinueOneText, 3, "应用", "Apply"},
        {&p_MeasureText, 12, "下一页", "Next"},
        {&p_SettingText, 1, "测距起始点-后方", "Laser Ranging\nReference end Back"},
    };
    for (Language lang : {LAN_ENGLISH, LAN_CHINESE, LAN_ENGLISH}) {
        g_language = lang;
        LanguageHandle();
        for (const Row &r : rows) {
            SCOPED_TRACE(r.en);
            EXPECT_STREQ((*r.table)[r.index], lang == LAN_ENGLISH ? r.en : r.cn);
        }
    }
    // Indexed by the language itself, so both titles can be read whichever language is set.
    EXPECT_STREQ(QRCodeTitleList[LAN_CHINESE], "使用野外罗盘扫码");
    EXPECT_STREQ(QRCodeTitleList[LAN_ENGLISH], "Scan By\nFieldCompass");
}

TEST_F(OledConfigTest, SettingsFile)
{
    struct Case {
        const char *name;
        std::string text; // empty: no file
        int rc;
        bool picture, back;
    };
    // Valid JSON only when read whole: the reader takes 1023 bytes.
    const std::string big = "{\"SavePicture\":true,\"pad\":\"" + std::string(1100, 'x') + "\"}";
    const Case cases[] = {
        {"missing", "", -1, false, false},
        {"picture only", "{\"SavePicture\":true}", 0, true, false},
        {"both", "{\"SavePicture\":true,\"LaserRangingBack\":true}", 0, true, true},
        {"not booleans", "{\"SavePicture\":1,\"LaserRangingBack\":\"true\"}", 0, false, false},
        {"other case", "{\"savepicture\":true}", 0, false, false},
        {"broken", "{\"SavePicture\":tr", -1, false, false},
        {"over the buffer", big, -1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(Real(OLED_SETTING_FILE_PATH).c_str());
        if (!c.text.empty())
            WriteFile(OLED_SETTING_FILE_PATH, c.text);
        // Both start as true, so the false expected of a missing or broken file proves that the
        // reader sets its outputs even when it returns -1.
        bool picture = true, back = true;
        EXPECT_EQ(ReadNormalSettingFile(OLED_SETTING_FILE_PATH, &picture, &back), c.rc);
        EXPECT_EQ(picture, c.picture);
        EXPECT_EQ(back, c.back);
    }
    // The return code is -1 for both failures; only the log tells a file that could not be opened
    // from one that could not be parsed.
    EXPECT_NE(Logs().find("/app/Oled_Setting.json 打开失败"), std::string::npos);
    EXPECT_NE(Logs().find("/app/Oled_Setting.json 解析失败"), std::string::npos);

    SetSaveLaserEyeImage(false);
    SetLaserRangingBack(true);
    SaveNormalSettingFile();
    // The tabs and line breaks are those of cJSON's formatted printing, and the comparison is byte
    // for byte.
    EXPECT_EQ(ReadFile(OLED_SETTING_FILE_PATH), "{\n\t\"SavePicture\":\tfalse,\n\t\"LaserRangingBack\":\ttrue\n}");
    // Each starts as the opposite of the saved value, so a reader that left them alone would fail.
    bool picture = true, back = false;
    EXPECT_EQ(ReadNormalSettingFile(OLED_SETTING_FILE_PATH, &picture, &back), 0);
    EXPECT_FALSE(picture);
    EXPECT_TRUE(back);
}

TEST_F(OledConfigTest, QrPayloadAndTaskText)
{
    QrCode_Devinfo info;
    // The Bluetooth fields are not filled in below; zeroed, they come out as empty strings and
    // their keys stay in the text.
    memset(&info, 0, sizeof(info));
    info.ver = 2;
    memcpy(info.sn, "1234567890ABCDEF", 16); // full field, no terminator
    strcpy(info.hw, "TM5R13V1.0");
    strcpy(info.wifi_name, "TM5R13_ABCD");
    strcpy(info.wifi_mac, "AA:BB:CC:DD:EE:FF");
    info.Nav = 1;
    char *text = QrCode_SerializeToJson(info);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{\"ver\":2,\"data\":{\"sn\":\"1234567890ABCDEF\",\"hw\":\"TM5R13V1.0\",\"bt_name\":\"\","
                       "\"bt_mac\":\"\",\"wifi_name\":\"TM5R13_ABCD\",\"wifi_mac\":\"AA:BB:CC:DD:EE:FF\"},\"Nav\":1}");
    // The text is on the heap and belongs to the caller, here and for the task text below.
    free(text);

    TaskManager_t task;
    strcpy(task.current_task, "road 7");
    text = TaskManagerSerializeToJson(task);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{\n\t\"current_task\":\t\"road 7\"\n}");
    TaskManager_t back;
    strcpy(back.current_task, "old");
    EXPECT_EQ(DeSerializeTaskManagerJson(text, &back), 0);
    EXPECT_STREQ(back.current_task, "road 7");
    free(text);

    // A name of 100 characters is cut to 63 plus the terminator, and the call still returns 0.
    const std::string name(100, 'n');
    EXPECT_EQ(DeSerializeTaskManagerJson(("{\"current_task\":\"" + name + "\"}").c_str(), &back), 0);
    EXPECT_EQ(std::string(back.current_task), name.substr(0, 63));
    // Broken JSON, a number in place of the text and a missing key all return 0 as well. The
    // caller cannot tell them from success by the return code; the task name simply stays as it
    // was.
    for (const char *bad : {"{\"current_task\":", "{\"current_task\":5}", "{}"}) {
        SCOPED_TRACE(bad);
        strcpy(back.current_task, "kept");
        EXPECT_EQ(DeSerializeTaskManagerJson(bad, &back), 0);
        EXPECT_STREQ(back.current_task, "kept");
    }
}

TEST_F(OledConfigTest, FontsLoadFromBothFilesOrAllAreReleased)
{
    // LVGL has to be initialised before any fonts or styles are made.
    lv_init();
    LinkFont("/app/icon/simsun.ttc");
    LinkFont("/app/icon/bigblack.ttf");
    // Returns 1 for success and 0 for failure, unlike the calls above, where 0 is success.
    ASSERT_EQ(InitFreeType(), 1);
    for (int i = 0; i < FONT_SIZE_NUM_MAX; i++)
        EXPECT_NE(g_Fonts[i].info.font, nullptr) << i;
    // The 24 entry is a second 22 px font.
    EXPECT_EQ(lv_font_get_line_height(g_Fonts[FONT_SIZE_24].info.font),
              lv_font_get_line_height(g_Fonts[FONT_SIZE_22].info.font));
    EXPECT_LT(lv_font_get_line_height(g_Fonts[FONT_SIZE_24].info.font),
              lv_font_get_line_height(g_Fonts[FONT_SIZE_26].info.font));

    // The second call starts with the fonts of the first still loaded. One missing file must leave
    // every entry null, including those whose own file is still there. Removing the link also lets
    // the broken file further down be written as a file of its own, not through the link into the
    // host's font.
    unlink(Real("/app/icon/bigblack.ttf").c_str());
    EXPECT_EQ(InitFreeType(), 0);
    for (int i = 0; i < FONT_SIZE_NUM_MAX; i++)
        EXPECT_EQ(g_Fonts[i].info.font, nullptr) << i;
    EXPECT_NE(Logs().find("Font init failed: Size=20, File=/app/icon/bigblack.ttf"), std::string::npos);

    // Emptied styles: labels fall back to the default font.
    for (int i = 0; i < FONT_SIZE_NUM_MAX; i++)
        EXPECT_TRUE(lv_style_is_empty(&g_Fonts[i].style)) << i;

    // A broken file is no crash either.
    WriteFile("/app/icon/bigblack.ttf", "not a font");
    EXPECT_EQ(InitFreeType(), 0);
}

} // namespace
