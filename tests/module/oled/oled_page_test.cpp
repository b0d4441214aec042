// The page framework on the simulated screen: pop-up layout from the tree
// dump, its text read back by OCR, taps and slides through the pointer, the
// back rules, and the windows that close themselves.
#include "module/oled/page/oled_page.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "common/connect/connect.h"
#include "common/init/pending_interrupt.h"
#include "common/init/pending_ui.h"
#include "common/operate/operate.h"
#include "common/sharedmemory/sharedmemory.h"
#include "module/oled/lv_port_disp.h"
#include "module/oled/lv_port_indev.h"
#include "module/oled/oled_config.h"
#include "module/oled/ui_harness.h"
#include "simlib/layout.h"
#include "support/shell.h"
#include "support/test_root.h"

namespace {


// Screen rectangle in pixels, with x and y as the top-left corner. The centre uses integer
// division: a box at x 10 with w 300 has cx 10 + 150 = 160, while an odd width loses half a pixel,
// which is why some checks allow a difference of 1.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

// One object of the dump, copied out of cJSON so that it outlives the parsed tree. Children are
// held by value, so a pointer to a child lasts only as long as the root Node it was taken from.
struct Node {
    std::string kind, text;
    Box box;
    bool hidden = false;
    std::vector<Node> children;
};

// Builds the Node tree by recursion. A missing or wrongly typed string stays empty and a missing
// number becomes 0. A null j is accepted too, because cJSON_GetObjectItem returns NULL for it, and
// the result is then an empty Node.
Node ParseNode(const cJSON *j)
{
    Node n;
    const cJSON *v;
    if ((v = cJSON_GetObjectItem(j, "kind")) && cJSON_IsString(v))
        n.kind = v->valuestring;
    if ((v = cJSON_GetObjectItem(j, "text")) && cJSON_IsString(v))
        n.text = v->valuestring;
    n.box.x = cJSON_GetObjectItem(j, "x") ? cJSON_GetObjectItem(j, "x")->valueint : 0;
    n.box.y = cJSON_GetObjectItem(j, "y") ? cJSON_GetObjectItem(j, "y")->valueint : 0;
    n.box.w = cJSON_GetObjectItem(j, "w") ? cJSON_GetObjectItem(j, "w")->valueint : 0;
    n.box.h = cJSON_GetObjectItem(j, "h") ? cJSON_GetObjectItem(j, "h")->valueint : 0;
    // cJSON_IsTrue is false for NULL, so a node without the key counts as visible.
    n.hidden = cJSON_IsTrue(cJSON_GetObjectItem(j, "hidden"));
    const cJSON *c;
    // With no "children" array the loop runs zero times, which ends the recursion at the leaves.
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(j, "children"))
        n.children.push_back(ParseNode(c));
    return n;
}

// The top layer of the harness's tree dump.
Node TopLayer()
{
    std::string json = UiHarnessTreeJson();
    cJSON *root = cJSON_Parse(json.c_str());
    Node n;
    // The Node copies what it needs here, before the cJSON tree is deleted. Text that does not
    // parse leaves n empty, and cJSON_Delete accepts the null root.
    if (root != nullptr)
        n = ParseNode(cJSON_GetObjectItem(root, "top"));
    cJSON_Delete(root);
    return n;
}

// First node of a kind with a text, depth first; NULL when none.
const Node *Find(const Node &n, const char *kind, const char *text = nullptr)
{
    // The text must match exactly, and the hidden flag plays no part. The result points into n:
    // when n is a temporary, as in Find(TopLayer(), ...), it may only be compared with null; to
    // read the box, keep the tree in a local first.
    if (n.kind == kind && (text == nullptr || n.text == text))
        return &n;
    for (const Node &c : n.children)
        if (const Node *f = Find(c, kind, text))
            return f;
    return nullptr;
}

// OCR puts gaps and line breaks where it likes, so texts are compared without whitespace: "Scan
// Success" becomes "ScanSuccess".
std::string NoSpace(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            out += c;
    return out;
}

// Counts all LVGL timers, including those the library runs for itself. The absolute number means
// little, so tests take it before an action and compare it afterwards.
int TimerCount()
{
    int n = 0;
    for (lv_timer_t *t = lv_timer_get_next(NULL); t != NULL; t = lv_timer_get_next(t))
        n++;
    return n;
}

// Cases share one LVGL instance, because the library and its fonts are set up once per process,
// but each case gets newly built pages. SetUp therefore also cleans up after the case before it.
class OledPageTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ASSERT_EQ(SetUpProductUnit("TM5R13V1.0"), 0);
        // Static, so it keeps its value across the fixture objects that the test framework
        // creates, one per case.
        static bool ready = false;
        if (!ready) {
            // One display and one font set for the process: the fonts stay
            // open after their device root is gone.
            lv_init();
            lv_port_disp_init();
            lv_port_indev_init();
            MakeDirs("/app/icon");
            ASSERT_EQ(symlink(kSimScreenFont, Real("/app/icon/simsun.ttc").c_str()), 0);
            ASSERT_EQ(symlink(kSimScreenFont, Real("/app/icon/bigblack.ttf").c_str()), 0);
            ASSERT_EQ(InitFreeType(), 1);
            ready = true;
        }
        // A fresh screen set; the last case's screens and windows go.
        lv_obj_t *blank = lv_obj_create(NULL);
        // The blank screen becomes the active one first, so that none of the old screens is in
        // front when it is deleted below.
        lv_scr_load(blank);
        lv_obj_clean(lv_layer_top());
        UiHarnessStep(20);
        // A case may already have deleted some of these, so each pointer is checked before the
        // delete. In the first case the list is empty.
        for (lv_obj_t *old : old_screens_)
            if (lv_obj_is_valid(old))
                lv_obj_del(old);
        // The order matters: the old screens are gone, the page state is reset, and then InitPage
        // creates the screens that the globals point to from here on.
        OledPageReset();
        InitPage();
        // Remembers the new screens and the blank one for the next SetUp. A screen that a case
        // creates itself must be added to this list by that case.
        old_screens_ = {g_PageCharge,        g_PageMain,  g_PageDevInfo, g_PageStaticStorage, g_PageWifiBase,
                        g_PageFreset,        g_PageLanguage, g_PageBottom, g_PageMeasure,   g_PageMeasureCoorLib,
                        g_PageUpdate,        g_PageGuide, g_PageGuideLanguage, g_PageMeasureSetting, g_PageSetting,
                        blank};
        lv_scr_load(g_PageMain);
        UiHarnessStep(20);
    }
    // Loads a screen directly and lets the UI run briefly so that it is laid out. It leaves
    // g_PrePage and the top bar alone, so a case that depends on them sets them itself.
    void Show(lv_obj_t *screen)
    {
        lv_scr_load(screen);
        UiHarnessStep(20);
    }
    // Static because each case runs in a new fixture object, and the list has to reach the next
    // one.
    static std::vector<lv_obj_t *> old_screens_;
};
std::vector<lv_obj_t *> OledPageTest::old_screens_;

TEST(OledSlideRules, SlideDirectionAndTap)
{
    // px, py is where the touch began and rx, ry where it ended; dir 0 means no slide.
    struct Case {
        int px, py, rx, ry;
        int dir;
    };
    // A slide needs more than 50 px along its axis and less than 120 px across it: x 100 to 150 is
    // nothing, 151 is right. When both axes qualify, as with 119 across and 51 down, vertical
    // wins. With 120 across and 51 down the vertical is ruled out and right remains; 120 on both
    // axes gives 0.
    const Case cases[] = {
        {100, 200, 110, 100, LV_DIR_TOP},    {100, 200, 110, 300, LV_DIR_BOTTOM},
        {100, 200, 30, 210, LV_DIR_LEFT},    {100, 200, 140, 210, 0},
        {100, 200, 150, 200, 0},             {100, 200, 151, 200, LV_DIR_RIGHT},
        {100, 200, 49, 200, LV_DIR_LEFT},    {100, 200, 100, 250, 0},
        {100, 200, 100, 251, LV_DIR_BOTTOM}, {100, 200, 219, 251, LV_DIR_BOTTOM},
        {100, 200, 220, 251, LV_DIR_RIGHT},  {100, 200, 220, 320, 0},
        {100, 200, 160, 80, LV_DIR_TOP},     {100, 200, 100, 149, LV_DIR_TOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rx << "," << c.ry);
        // The casts are needed because brace initialisation rejects a narrowing conversion from
        // int when lv_coord_t is smaller.
        EXPECT_EQ(LvGetMySlideDir(lv_point_t{(lv_coord_t)c.px, (lv_coord_t)c.py},
                                  lv_point_t{(lv_coord_t)c.rx, (lv_coord_t)c.ry}),
                  c.dir);
    }
    struct Tap {
        int dx, dy;
        bool tap;
    };
    // A tap stays under 20 px on both axes, in either direction. One axis at 20 is enough to fail,
    // as in 19, -20.
    const Tap taps[] = {{0, 0, true},   {19, 19, true},  {-19, -19, true}, {20, 0, false},
                        {0, 20, false}, {-20, 0, false}, {0, -20, false},  {19, -20, false}};
    for (const Tap &t : taps) {
        SCOPED_TRACE(testing::Message() << t.dx << "," << t.dy);
        EXPECT_EQ(LvIsTap(lv_point_t{100, 100}, lv_point_t{(lv_coord_t)(100 + t.dx), (lv_coord_t)(100 + t.dy)}),
                  t.tap);
    }
}

// The message box by the numbers, in both languages; its button closes it.
TEST_F(OledPageTest, PopupLayoutAndClose)
{
    struct Case {
        Language lang;
        const char *text, *button;
    };
    for (const Case &c : {Case{LAN_ENGLISH, "Loaded OK", "Yes"}, Case{LAN_CHINESE, "加载成功", "确定"}}) {
        SCOPED_TRACE(c.text);
        g_language = c.lang;
        LanguageHandle();
        CreatePopupWindow(POPUP_MSG_LOAD_SUCESS);
        UiHarnessStep(20);
        EXPECT_TRUE(IsDialogShowing);
        // Kept in a local for the whole pass, since mask, box, text and btn all refer into it.
        Node top = TopLayer();
        // ASSERT rather than EXPECT, because the next line indexes the vector and must not run on
        // an empty one.
        ASSERT_EQ(top.children.size(), 1u);
        const Node &mask = top.children[0];
        EXPECT_EQ(mask.box.x, 0);
        EXPECT_EQ(mask.box.y, 0);
        EXPECT_EQ(mask.box.w, 320);
        EXPECT_EQ(mask.box.h, 360);
        ASSERT_EQ(mask.children.size(), 1u);
        const Node &box = mask.children[0];
        EXPECT_EQ(box.box.w, 300);
        EXPECT_EQ(box.box.h, 200);
        // Centre of the 320 x 360 mask, which puts the 300 x 200 box at x 10, y 80.
        EXPECT_EQ(box.box.cx(), 160);
        EXPECT_EQ(box.box.cy(), 180);
        const Node *text = Find(box, "label", c.text);
        ASSERT_NE(text, nullptr);
        EXPECT_NEAR(text->box.cx(), 160, 1);
        // With the box at y 80, the label's top edge has to lie between 90 and 119.
        EXPECT_GE(text->box.y, box.box.y + 10);
        EXPECT_LT(text->box.y, box.box.y + 40);
        const Node *btn = Find(box, "btn");
        ASSERT_NE(btn, nullptr);
        EXPECT_EQ(btn->box.w, 200);
        EXPECT_EQ(btn->box.h, 60);
        EXPECT_NEAR(btn->box.cx(), 160, 1);
        // The box ends at 80 + 200 = 280, so together with the next check the button's lower edge
        // must fall between 251 and 280.
        EXPECT_LE(btn->box.y + btn->box.h, box.box.y + box.box.h);
        EXPECT_GT(btn->box.y + btn->box.h, box.box.y + box.box.h - 30); // at the bottom
        // Searching from the button, not from the box, proves that the caption is inside it.
        EXPECT_NE(Find(*btn, "label", c.button), nullptr);

        UiHarnessTap(btn->box.cx(), btn->box.cy());
        UiHarnessStep(20);
        EXPECT_FALSE(IsDialogShowing);
        EXPECT_TRUE(TopLayer().children.empty());
    }
}

// The button's action: close only, or close and return home.
TEST_F(OledPageTest, PopupButtonActions)
{
    g_language = LAN_ENGLISH;
    LanguageHandle();
    // The captureless lambdas convert to the plain function pointer. The after member is the
    // address of a page global, read when the result is checked.
    struct Case {
        const char *name;
        void (*open)(void);
        lv_obj_t **after;
        TopStatusBarPage_e bar;
    };
    const Case cases[] = {
        {"close", [] { CreatePopupWindowFunc(POPUP_MSG_NO_POINTS, POPUP_FUNC_CLOSE); }, &g_PageSetting,
         TOP_BAR_MAX},
        {"return home", [] { CreatePopupWindowAndreturn(POPUP_MSG_SCAN_SUCESS); }, &g_PageMain, TOP_BAR_MAIN},
        {"return home by table", [] { CreatePopupWindowFunc(POPUP_MSG_SCAN_SUCESS, POPUP_FUNC_RETURN_HOME); },
         &g_PageMain, TOP_BAR_MAIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Show(g_PageSetting);
        // TOP_BAR_MAX serves as a marker: if it is still set afterwards, the button did not touch
        // the bar, as expected for a plain close. Returning home must replace it with
        // TOP_BAR_MAIN.
        SetTopBar(TOP_BAR_MAX);
        c.open();
        UiHarnessStep(20);
        Node top = TopLayer();
        const Node *btn = Find(top, "btn");
        ASSERT_NE(btn, nullptr);
        UiHarnessTap(btn->box.cx(), btn->box.cy());
        // Leaves time for both the close and the screen change before the checks.
        UiHarnessStep(300);
        EXPECT_TRUE(TopLayer().children.empty());
        EXPECT_FALSE(IsDialogShowing);
        EXPECT_EQ(lv_scr_act(), *c.after);
        EXPECT_EQ(GetTopStatusBarPage(), c.bar);
    }
}

// The pop-up text is really drawn: OCR reads it back from a screenshot.
TEST_F(OledPageTest, PopupTextReadByOcr)
{
    struct Case {
        Language lang;
        PopupMsgInfo_e msg;
        const char *ocr_lang, *expect;
    };
    const Case cases[] = {
        {LAN_ENGLISH, POPUP_MSG_SCAN_SUCESS, "eng", "ScanSuccess"},
        {LAN_CHINESE, POPUP_MSG_LOAD_FAIL, "chi_sim", "加载失败"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        g_language = c.lang;
        LanguageHandle();
        CreatePopupWindow(c.msg);
        UiHarnessStep(20);
        std::string png = Real("/shot.png");
        ASSERT_EQ(UiHarnessShot(png.c_str()), 0);
        // Mode 6 makes tesseract treat the picture as one block of text. Its error output is
        // dropped, so if it fails to run, the text comes back empty and the search below fails.
        std::string text = NoSpace(ShellOutput("OMP_THREAD_LIMIT=1 tesseract " + png + " - --psm 6 -l " + c.ocr_lang + " 2>/dev/null"));
        // A substring search, since the screenshot also holds the button's caption. The expected
        // strings are written without spaces to match NoSpace.
        EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    }
}

// A tap on the factory-reset button opens the confirmation; a touch that
// moved 20 px does not.
TEST_F(OledPageTest, ResetButtonTapAndMove)
{
    g_language = LAN_ENGLISH;
    LanguageHandle();
    lv_obj_t *btn = LvCreateObj(g_PageDevInfo, 60, 60, 0x666666);
    lv_obj_align(btn, LV_ALIGN_BOTTOM_LEFT, 70, -20);
    // The handler is attached to both events because telling a tap from a move takes the point of
    // the press as well as that of the release.
    lv_obj_add_event_cb(btn, EventCbBtnResetFunc, LV_EVENT_PRESSED, NULL);
    lv_obj_add_event_cb(btn, EventCbBtnResetFunc, LV_EVENT_RELEASED, NULL);
    Show(g_PageDevInfo);
    Box b;
    lv_area_t a;
    lv_obj_get_coords(btn, &a);
    // LVGL areas include their last pixel, hence the + 1: a button from x 70 to 129 is 129 - 70 +
    // 1 = 60 wide.
    b.x = a.x1, b.y = a.y1, b.w = a.x2 - a.x1 + 1, b.h = a.y2 - a.y1 + 1;
    struct Move {
        int dx, dy;
        bool opens;
    };
    for (const Move &m : {Move{20, 0, false}, Move{0, -20, false}, Move{19, 0, true}, Move{0, 0, true}}) {
        SCOPED_TRACE(testing::Message() << m.dx << "," << m.dy);
        // Layer and flag are both cleared, so what is seen after the release comes from this move
        // alone.
        lv_obj_clean(lv_layer_top());
        IsDialogShowing = false;
        // Starting 10 px left of the centre keeps the longest move inside the 60 px button: 20 px
        // to the right ends 10 px past the centre. The release still lands on the button, so
        // distance alone decides.
        UiHarnessPress(b.cx() - 10, b.cy());
        UiHarnessRelease(b.cx() - 10 + m.dx, b.cy() + m.dy);
        UiHarnessStep(20);
        EXPECT_EQ(Find(TopLayer(), "label", "Confirm Freset?") != nullptr, m.opens);
        EXPECT_EQ(IsDialogShowing.load(), m.opens);
    }

    // The same box in Chinese: two 100 x 70 buttons, "Yes" right, "No" left.
    lv_obj_clean(lv_layer_top());
    g_language = LAN_CHINESE;
    LanguageHandle();
    UiHarnessTap(b.cx(), b.cy());
    UiHarnessStep(20);
    Node top = TopLayer();
    EXPECT_NE(Find(top, "label", "确认复位吗?"), nullptr);
    std::vector<const Node *> buttons;
    // The path goes from the top layer to the mask to the box. at() throws if a level is absent,
    // where plain indexing would be undefined. The pointers refer into top.
    for (const Node &n : top.children.at(0).children.at(0).children)
        if (n.kind == "btn")
            buttons.push_back(&n);
    ASSERT_EQ(buttons.size(), 2u);
    for (const Node *n : buttons) {
        EXPECT_EQ(n->box.w, 100);
        EXPECT_EQ(n->box.h, 70);
    }
    const Node *yes = Find(top, "label", "确定");
    const Node *no = Find(top, "label", "取消");
    ASSERT_NE(yes, nullptr);
    ASSERT_NE(no, nullptr);
    // 160 is the middle of the 320 px screen, so the label positions show which side each button
    // is on.
    EXPECT_GT(yes->box.cx(), 160);
    EXPECT_LT(no->box.cx(), 160);
}

// The reset waits for a busy mailbox in the UI loop (the screen keeps
// running), then marks the first-start guide and posts the reset.
TEST_F(OledPageTest, ResetConfirmationWaitsForTheMailboxWithoutBlocking)
{
    g_language = LAN_ENGLISH;
    LanguageHandle();
    // Starts with the guide marked as done, in memory and in the file, so that the later change to
    // 0 can only come from the reset.
    g_OledDevInit = 1;
    SaveDevInitStatusToFile();
    lv_obj_t *btn = LvCreateObj(g_PageDevInfo, 60, 60, 0x666666);
    // Centred on the 320 x 360 screen, the button lies under the tap at 160, 180.
    lv_obj_center(btn);
    lv_obj_add_event_cb(btn, EventCbBtnResetFunc, LV_EVENT_PRESSED, NULL);
    lv_obj_add_event_cb(btn, EventCbBtnResetFunc, LV_EVENT_RELEASED, NULL);
    Show(g_PageDevInfo);
    UiHarnessTap(160, 180);
    UiHarnessStep(20);
    Node confirm = TopLayer();
    const Node *yes = Find(confirm, "label", "Yes");
    ASSERT_NE(yes, nullptr);
    const Node *no = Find(confirm, "label", "No");
    ASSERT_NE(no, nullptr);
    EXPECT_GT(yes->box.cx(), no->box.cx()); // "Yes" right, "No" left

    ASSERT_EQ(SetMonitorOperate(ENTRY_RESTART_OP), 0); // another operation runs
    Box y = yes->box;
    UiHarnessTap(y.cx(), y.cy());
    // While the other operation holds the mailbox nothing may change: the file still says 1, the
    // posted entry is still the restart and the confirmation is still open.
    UiHarnessStep(500);
    EXPECT_EQ(ReadFile(DEVINIT_FILE_PATH), "DevInit:1\r\n");
    Operate op;
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    EXPECT_EQ(op.OperateEntry, ENTRY_RESTART_OP);
    EXPECT_NE(Find(TopLayer(), "label", "Confirm Freset?"), nullptr);

    // Finishing the restart frees the mailbox. The waiting reset has to notice this by itself
    // within the next 30 ms, without another tap.
    ASSERT_EQ(SetMonitorOperateState(OP_SUCCESS), 0);
    UiHarnessStep(30);
    EXPECT_EQ(ReadFile(DEVINIT_FILE_PATH), "DevInit:0\r\n");
    EXPECT_EQ(g_OledDevInit.load(), 0);
    ASSERT_EQ(GetMonitorOperate(&op), 0);
    EXPECT_EQ(op.OperateEntry, ENTRY_RESTORE_OP);
    // OP_EXE shows that the reset has been posted and is not yet finished.
    EXPECT_EQ(op.OperateState, OP_EXE);
    // The window stays for the system-control screen.
    EXPECT_NE(Find(TopLayer(), "label", "Confirm Freset?"), nullptr);
}

// Home-screen slides through the pointer: direction, 50/51 px, 120 px of
// cross movement, the top band, and the receiver mode.
TEST_F(OledPageTest, HomeSlides)
{
    struct Case {
        const char *name;
        int mode;
        int x1, y1, x2, y2;
        lv_obj_t **expect;
        TopStatusBarPage_e bar;
    };
    // Slide lengths sit on the limits: 200 to 149 is 51 px and opens the page, 200 to 150 is 50
    // and does not. "left 120 across" moves 100 left and 120 down; the cross movement rules out
    // left, and as a downward slide it starts at y 100, below the top band, so home stays. The two
    // long downward slides both cover 140 px, so only their starting point differs.
    const Case cases[] = {
        {"left 51 tool mode", RECEIVER_TOOL_MODE, 200, 200, 149, 200, &g_PageMeasure, TOP_BAR_MEASURE},
        {"left 50", RECEIVER_TOOL_MODE, 200, 200, 150, 200, &g_PageMain, TOP_BAR_MAIN},
        {"left 120 across", RECEIVER_TOOL_MODE, 200, 100, 100, 220, &g_PageMain, TOP_BAR_MAIN},
        {"left normal mode", 0, 200, 200, 100, 200, &g_PageMain, TOP_BAR_MAIN},
        {"right", RECEIVER_TOOL_MODE, 100, 200, 200, 200, &g_PageGuide, TOP_BAR_MAIN},
        {"down from the top band", RECEIVER_TOOL_MODE, 160, 10, 160, 150, &g_PageBottom, TOP_BAR_BOTTOM},
        {"down from y 40", RECEIVER_TOOL_MODE, 160, 40, 160, 180, &g_PageMain, TOP_BAR_MAIN},
        {"down 50", RECEIVER_TOOL_MODE, 160, 10, 160, 60, &g_PageMain, TOP_BAR_MAIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Show(g_PageMain);
        SetTopBar(TOP_BAR_MAIN);
        // A slide that opens a page changes these globals, so they are put back for each row.
        g_PrePage = NULL;
        g_IsPageMeasure = false;
        SetReceiverModeType(c.mode);
        UiHarnessSwipe(c.x1, c.y1, c.x2, c.y2, 100);
        UiHarnessStep(300);
        EXPECT_EQ(lv_scr_act(), *c.expect);
        EXPECT_EQ(GetTopStatusBarPage(), c.bar);
        // Leaving home records it as the back target; a slide that opens nothing must leave the
        // target empty.
        EXPECT_EQ(g_PrePage, *c.expect == g_PageMain ? nullptr : g_PageMain);
        EXPECT_EQ(g_IsPageMeasure.load(), *c.expect == g_PageMeasure);
    }
}

// The gesture handlers: up on the menu returns home, right on a page opened
// from it returns to the menu or the device information.
TEST_F(OledPageTest, GestureHandlers)
{
    // The first two handlers work on LVGL's own gesture event. The other two get press and
    // release, as they also depend on where the touch began. g_PageBottom is given none here, so
    // its rows test what the page was built with.
    lv_obj_add_event_cb(g_PageSetting, EventCbSlideLeftBack, LV_EVENT_GESTURE, NULL);
    lv_obj_add_event_cb(g_PageFreset, EventCbSlideLeftBackToDevinfo, LV_EVENT_GESTURE, NULL);
    lv_obj_add_event_cb(g_PageWifiBase, EventCbSlideBack2, LV_EVENT_PRESSED, NULL);
    lv_obj_add_event_cb(g_PageWifiBase, EventCbSlideBack2, LV_EVENT_RELEASED, NULL);
    lv_obj_add_event_cb(g_PageStaticStorage, EventCbSlideLeftToMain, LV_EVENT_PRESSED, NULL);
    lv_obj_add_event_cb(g_PageStaticStorage, EventCbSlideLeftToMain, LV_EVENT_RELEASED, NULL);
    struct Case {
        const char *name;
        lv_obj_t **from;
        int x1, y1, x2, y2;
        lv_obj_t **expect;
    };
    // The band rows differ from their counterparts by the starting point: y 340 leaves the page
    // and y 300 does not; x 300 leaves and x 220 does not. All these slides are well over 50 px,
    // so length is not what rejects them.
    const Case cases[] = {
        {"up on the menu", &g_PageBottom, 160, 300, 160, 100, &g_PageMain},
        {"down on the menu", &g_PageBottom, 160, 100, 160, 300, &g_PageBottom},
        {"right on settings", &g_PageSetting, 50, 200, 250, 200, &g_PageBottom},
        {"left on settings", &g_PageSetting, 250, 200, 50, 200, &g_PageSetting},
        {"right on reset", &g_PageFreset, 50, 200, 250, 200, &g_PageDevInfo},
        {"up from the bottom band", &g_PageWifiBase, 160, 340, 160, 200, &g_PageMain},
        {"up above the bottom band", &g_PageWifiBase, 160, 300, 160, 150, &g_PageWifiBase},
        {"left from the right band", &g_PageStaticStorage, 300, 200, 150, 200, &g_PageMain},
        {"left from x 220", &g_PageStaticStorage, 220, 200, 100, 200, &g_PageStaticStorage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Show(*c.from);
        UiHarnessSwipe(c.x1, c.y1, c.x2, c.y2, 100);
        UiHarnessStep(300);
        EXPECT_EQ(lv_scr_act(), *c.expect);
    }
}

// Back navigation: each rule with its screens, bar and next back target.
TEST_F(OledPageTest, BackNavigationRules)
{
    // act is the page in front and pre the back target before the call; pre_after is the target it
    // must leave behind. They are addresses of globals, read as each row runs.
    struct Case {
        const char *name;
        lv_obj_t **act, **pre;
        int dev_init;
        lv_obj_t **expect, **pre_after; // NULL pointers: none
        TopStatusBarPage_e bar;
        bool measure_left;
    };
    // A null page with an address, so that rows without a target can be dereferenced like the
    // others.
    lv_obj_t *none = nullptr;
    lv_obj_t *minus_one = lv_obj_create(NULL);
    g_PageMinusOne = minus_one;
    // Going back from a page of the menu leaves home as the next target, and reaching home clears
    // it. The measure settings page appears twice because its result depends on where it was
    // opened from. Rows where nothing happens keep both their target and the TOP_BAR_MAX marker.
    const Case cases[] = {
        {"no target", &g_PageDevInfo, &none, 1, &g_PageDevInfo, &none, TOP_BAR_MAX, false},
        {"page of the menu", &g_PageDevInfo, &g_PageBottom, 1, &g_PageBottom, &g_PageMain, TOP_BAR_BOTTOM, false},
        {"the menu", &g_PageBottom, &g_PageMain, 1, &g_PageMain, &none, TOP_BAR_MAIN, false},
        {"task page", &g_PageMinusOne, &g_PageMain, 1, &g_PageMain, &none, TOP_BAR_MAIN, false},
        {"guide done", &g_PageGuide, &g_PageMain, 1, &g_PageMain, &none, TOP_BAR_MAIN, false},
        {"guide not done", &g_PageGuide, &g_PageMain, 0, &g_PageGuide, &g_PageMain, TOP_BAR_MAX, false},
        {"measure", &g_PageMeasure, &g_PageMain, 1, &g_PageMain, &none, TOP_BAR_MAIN, true},
        {"point library", &g_PageMeasureCoorLib, &g_PageMeasure, 1, &g_PageMeasure, &g_PageMain, TOP_BAR_MEASURE,
         false},
        {"measure settings from home", &g_PageMeasureSetting, &g_PageMain, 1, &g_PageMain, &none, TOP_BAR_MAIN,
         true},
        {"measure settings from measure", &g_PageMeasureSetting, &g_PageMeasure, 1, &g_PageMeasure, &g_PageMain,
         TOP_BAR_MEASURE, false},
        {"unlisted page", &g_PageSetting, &g_PageMain, 1, &g_PageSetting, &g_PageMain, TOP_BAR_MAX, false},
        {"target in front", &g_PageMain, &g_PageMain, 1, &g_PageMain, &g_PageMain, TOP_BAR_MAX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Show(*c.act);
        // Set after Show, which only changes the screen, so each row begins from exactly its own
        // act and pre.
        g_PrePage = *c.pre;
        g_OledDevInit = c.dev_init;
        SetTopBar(TOP_BAR_MAX); // "unchanged" marker
        // Starts as true in all rows, so a false afterwards proves that this step left measuring.
        // Returning from the settings or the point library to the measure page must keep it true.
        g_IsPageMeasure = true;
        TimerCbBtnGoBack(NULL);
        UiHarnessStep(300);
        EXPECT_EQ(lv_scr_act(), *c.expect);
        EXPECT_EQ(g_PrePage, *c.pre_after);
        EXPECT_EQ(GetTopStatusBarPage(), c.bar);
        EXPECT_EQ(g_IsPageMeasure.load(), !c.measure_left);
    }
    // Twice from a page of the menu: the menu, then home.
    Show(g_PageWifiBase);
    g_PrePage = g_PageBottom;
    TimerCbBtnGoBack(NULL);
    UiHarnessStep(300);
    TimerCbBtnGoBack(NULL);
    UiHarnessStep(300);
    EXPECT_EQ(lv_scr_act(), g_PageMain);
    EXPECT_EQ(g_PrePage, nullptr);
    // This screen is not among those SetUp recorded, so it is added here for the next SetUp to
    // delete.
    old_screens_.push_back(minus_one);
}

// The device-information loading window ends with the version or after
// about 1.1 s without it.
TEST_F(OledPageTest, LoadingWindowOutcome)
{
    g_language = LAN_ENGLISH;
    LanguageHandle();
    // A zero-filled buffer of the item's full width stands for a receiver that has not reported a
    // version.
    std::vector<char> version(ConfigItemWidth(ENTRY_GNSS_VERSION), 0);
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_VERSION, version.data()), 0);
    Show(g_PageDevInfo);
    WindowLoadingDevinfo();
    TimerCreateDevinfo();
    UiHarnessStep(20);
    EXPECT_NE(Find(TopLayer(), "label", "Loading"), nullptr);
    EXPECT_NE(Find(TopLayer(), "spinner"), nullptr);
    // 1020 ms have now passed and the window must still be loading; the next step takes it to 1170
    // ms, when it must have failed. The limit is thus held between the two.
    UiHarnessStep(1000);
    EXPECT_NE(Find(TopLayer(), "label", "Loading"), nullptr);
    UiHarnessStep(150);
    EXPECT_NE(Find(TopLayer(), "label", "Load Failed"), nullptr);
    EXPECT_EQ(Find(TopLayer(), "label", "Loading"), nullptr);

    lv_obj_clean(lv_layer_top());
    snprintf(version.data(), version.size(), "OM7MR0810RN0000");
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_VERSION, version.data()), 0);
    WindowLoadingDevinfo();
    TimerCreateDevinfo();
    UiHarnessStep(120);
    EXPECT_NE(Find(TopLayer(), "label", "Loaded OK"), nullptr);
    UiHarnessStep(2000); // the timer is gone: nothing replaces the pop-up
    EXPECT_NE(Find(TopLayer(), "label", "Loaded OK"), nullptr);
    EXPECT_EQ(timer_win, nullptr);

    // A set-up window whose timer takes timer_win while the loading timer
    // runs: each ends its own timer, none runs on.
    lv_obj_clean(lv_layer_top());
    memset(version.data(), 0, version.size());
    ASSERT_EQ(SetReceiverConfigParaToSharedMemory(ENTRY_GNSS_VERSION, version.data()), 0);
    // Taken before either timer exists, so the same count at the end means that both are gone.
    const int timers = TimerCount();
    WindowLoadingDevinfo();
    TimerCreateDevinfo();
    // The second window's timer replaces the first in timer_win, so the loading timer can no
    // longer be found through that variable and has to end by its own handle.
    WindowSetUpSuccess();
    CreateTimerCbClearWindow();
    UiHarnessStep(1200);
    EXPECT_NE(Find(TopLayer(), "label", "Load Failed"), nullptr);
    EXPECT_EQ(TimerCount(), timers);
    EXPECT_EQ(timer_win, nullptr);
}

// Self-closing windows: the set-up result returns home after 500 ms; the
// task page's result box closes itself and, for success, goes home.
TEST_F(OledPageTest, SelfClosingWindows)
{
    g_language = LAN_ENGLISH;
    LanguageHandle();
    Show(g_PageLanguage);
    g_PrePage = g_PageBottom;
    WindowSetUpSuccess();
    CreateTimerCbClearWindow();
    // 400 ms is before the 500 ms close and the next check comes at 800, after it.
    UiHarnessStep(400);
    EXPECT_NE(Find(TopLayer(), "label", "Setup Successful"), nullptr);
    EXPECT_TRUE(IsDialogShowing);
    UiHarnessStep(400);
    EXPECT_TRUE(TopLayer().children.empty());
    EXPECT_FALSE(IsDialogShowing);
    EXPECT_EQ(lv_scr_act(), g_PageMain);
    // The back target is now home while home is in front. TimerCbBtnGoBack does nothing in that
    // state, as the "target in front" row of the back rules shows.
    EXPECT_EQ(g_PrePage, g_PageMain);

    struct Case {
        int status;
        const char *text;
        lv_obj_t **after;
    };
    // Status 0 is the failure, which leaves the settings page in front; 1 is the success, which
    // goes home.
    for (const Case &c : {Case{0, "Setup Failed", &g_PageSetting}, Case{1, "Setup Successful", &g_PageMain}}) {
        SCOPED_TRACE(c.text);
        Show(g_PageSetting);
        CreateMsgWindow_MinueOne(c.status);
        UiHarnessStep(400);
        EXPECT_NE(Find(TopLayer(), "label", c.text), nullptr);
        UiHarnessStep(400);
        EXPECT_TRUE(TopLayer().children.empty());
        EXPECT_FALSE(IsDialogShowing);
        EXPECT_EQ(lv_scr_act(), *c.after);
    }
}

// A window removed by another path before its own close runs: the pending
// close must not reach the freed mask nor the next window (sanitizers see
// the first, the tree the second).
TEST_F(OledPageTest, PendingClosesNeverTouchDeletedWindows)
{
    g_language = LAN_ENGLISH;
    LanguageHandle();
    CreatePopupWindow(POPUP_MSG_NO_POINTS);
    lv_obj_t *mask = lv_obj_get_child(lv_layer_top(), 0);
    // The box's child 0 is the text and child 1 the button. The live objects are needed here, not
    // the dump, because the events are sent to them directly.
    lv_obj_t *btn = lv_obj_get_child(lv_obj_get_child(mask, 0), 1);
    ASSERT_NE(btn, nullptr);
    const int timers = TimerCount();
    // lv_event_send runs the handler at once without running any timers, so the close stays
    // pending between these lines.
    lv_event_send(btn, LV_EVENT_CLICKED, NULL); // posts the close
    lv_event_send(btn, LV_EVENT_CLICKED, NULL); // a second tap before it ran
    // One more timer, not two: the second click must not post another close for the same mask.
    EXPECT_EQ(TimerCount(), timers + 1);
    WindowClearTopLayer(); // the mask goes first: its close is cancelled
    EXPECT_EQ(TimerCount(), timers);
    CreatePopupWindow(POPUP_MSG_OPEN_LASER);
    // Long enough for a leftover close to fire, which would take the new pop-up away.
    UiHarnessStep(50);
    EXPECT_NE(Find(TopLayer(), "label", "Open Laser!"), nullptr);

    // The result box's timer dies with its window.
    lv_obj_clean(lv_layer_top());
    Show(g_PageSetting);
    // Status 1 is chosen because its timer would go home: if it outlived its window, the page
    // check at the end would see it as well as the pop-up check.
    CreateMsgWindow_MinueOne(1);
    lv_obj_clean(lv_layer_top());
    CreatePopupWindow(POPUP_MSG_MOVE_FREELY);
    UiHarnessStep(800);
    EXPECT_NE(Find(TopLayer(), "label", "Move freely"), nullptr);
    EXPECT_EQ(lv_scr_act(), g_PageSetting);
}

} // namespace
