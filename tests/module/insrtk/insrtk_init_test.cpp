/*
 * Checks how the INS set-up code configures the fusion library for each product and how it keeps
 * its parameter files. A test identifies a product, runs a set-up, save or reset call, and then
 * compares the library's getters, its debug print, the commands on the data port, the controller
 * events and the log. The code under test keeps its state in globals, so loops over products call
 * TearDown and SetUp between rows, and earlier output is drained before the step being checked.
 * Several tests first put the library in the opposite state, so that an unchanged value cannot
 * pass for a correct one.
 */
#include "module/insrtk/insrtk_init.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/init/pending.h"
#include "common/init/pending_ins.h"
#include "module/insrtk/insrtk.h"
#include "common/message/stateevent.h"
#include "module/calib/calibfile.h"
#include "module/insrtk/ins_unit.h"

namespace {

typedef InsUnitTest InsrtkInitTest;

std::string Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 255 characters is cut by vsnprintf, so expected strings built here must stay
// below that.
std::string Fmt(const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    return text;
}

// Compares the bytes, so the tables must match exactly, without a tolerance for rounding.
bool SameLevers(const ImuExternPara &a, const ImuExternPara &b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

struct FastInit {
    uint8_t on;
    double heading, attitude;
};

// Reads the values back from the library and not from the files, which shows that a setting was
// really handed over.
FastInit LibraryFastInit()
{
    FastInit f;
    GetInitFastConfig(&f.on, &f.heading, &f.attitude);
    return f;
}

// What the library is told for each product, read back from its own
// configuration print, and the installation tables the product gets.
TEST_F(InsrtkInitTest, SetUpByProduct)
{
    // A forsense entry that points here means the product gets no levers of that kind.
    const ImuExternPara zero = {};
    struct Case {
        const char *hw;
        int camera;
        PARTNUMBER part;
        int module_type;
        const char *axes;
        IMUMODEL imu;
        int ver;
        const ImuExternPara *forsense, *kest;
    } cases[] = {
        {"TM5R09V1.0", -1, Laser_Camera2, 14, "BLD", SMI230, 4, &zero, &Smi230ParaVKP47Kest},
        {"TM5R09V1.0", CAMERA_BOTTOM, Laser_Camera, 12, "BLD", SMI230, 4, &zero, &Smi230ParaVKP47Kest},
        {"TM5R09V1.0", CAMERA_SIDE, R62, 0, "BLD", SMI230, 4, &zero, &Smi230ParaVKP47Kest},
        {"P52V1.0", -1, R62, 0, "BLD", SMI230, 2, &zero, &Smi230ParaVKP47Kest},
        {"TM5R08V1.0", -1, Laser_Camera2, 14, "FRD", ICM42688, 4, &Forsense614PProParaVKP47,
         &Forsense614PProParaVKP47Kest},
        {"P77V1.0", -1, VHQ31, 16, "FRD", ICM42688, 4, &Forsense614PProParaVKP31, &Forsense614PProParaVKP31Kest},
        {"TM5R14V1.0", -1, VKP52, 17, "BRU", KEST614, 4, &Forsense614PProParaVKP52, &Forsense614PProParaVKP52Kest},
        {"TM5R04V1.0", -1, VKP52, 17, "FRD", ICM42688_500, 2, &Forsense614PProParaVKP52,
         &Forsense614PProParaVKP52Kest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " camera " + std::to_string(c.camera));
        // The framework has already run SetUp once, so the loop tears down first; the last row is
        // then left for the framework's own TearDown.
        TearDown();
        SetUp();
        Product(c.hw, c.camera);
        INSRTK_DebugOut = 1;
        // The controller is first told of an alignment and that event is drained, so the event
        // with status 0 expected at the end must come from the set-up.
        send_switch_event_msg(EVENT_ID_INS_INIT_MODE, INS_SIX_AXIS_INIT, 0); // aligned before
        Events();
        // The lever tables are chosen before InsRtkInit, and they are compared further down.
        GetImuExternPara();
        InsRtkInit();
        // The order of the four commands is part of the check. SMI230 products ask the board for
        // IMU raw data with 2, the others with 0; the remaining three commands are the same for
        // both.
        EXPECT_EQ(DataPort(), std::string(c.imu == SMI230 ? "insrtk imurawdata 2\r\n" : "insrtk imurawdata 0\r\n") +
                                  "insrtk gnssrawdata 2\r\ninscontrol disable\r\nset rtkfreq 10\r\n");
        // Discards what the set-up printed, so that the text read after Step holds just the
        // library's configuration print.
        Usb();
        Step();
        std::string print = Usb();
        EXPECT_NE(print.find(Fmt("nConfig:0x333 PartNumber:%d ImuModel:%d GnssModel:1 SurveyModel:0", c.part, c.imu)),
                  std::string::npos)
            << print;
        EXPECT_NE(print.find(Fmt("Gyro:%s DEG Acc:%s G", c.axes, c.axes)), std::string::npos) << print;
        // Rod:1750 is INS_UNIT_ROD_MM as stored by Product, so this also proves that the rod
        // length travels from shared memory to the library.
        EXPECT_NE(print.find("Rod:1750 RtkFreq:3 RtkDyn:2 FreeAlignment:1 InitFast:0,1 SPTH:2.80,2.80 "
                             "ShakeRotation:4,4,5"),
                  std::string::npos)
            << print;
        EXPECT_EQ(moduleType, c.module_type);
        EXPECT_EQ(INSSRTK_VER.load(), c.ver);
        EXPECT_TRUE(SameLevers(ImuExternInfoForsense, *c.forsense));
        EXPECT_TRUE(SameLevers(ImuExternInfoKest, *c.kest));
        uint8_t on = 0;
        double h = 0, a = 0;
        GetInitFast_LaserConfig(&on, &h, &a);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{EVENT_ID_INS_INIT_MODE, 0}}));
    }
}

TEST_F(InsrtkInitTest, ModuleTypeOfEachPartNumber)
{
    // Indexed by the part number itself, so the entries must stay in enum order, and a part added
    // at the end needs an entry here as well as a new loop bound.
    const int expect[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 11, 12, 14, 16, 13, 17, 15, 16, 17};
    for (int part = R62; part <= CUSTOMER_VARDE; part++) {
        SetModuleType((PARTNUMBER)part);
        EXPECT_EQ(moduleType, expect[part]) << "part " << part;
    }
}

// The board IMU's gyro bias of its file goes into the record; a refreshed one
// reaches the library at the next reset.
TEST_F(InsrtkInitTest, GyroBiasFromFileAndRefresh)
{
    struct Case {
        const char *file; // nullptr: none
        double bias;
    } cases[] = {
        {nullptr, 0}, {"SmoothedGyroBias:0.012500\r\n", 0.0125}, {"SmoothedGyroBias:nan\r\n", 0},
        {"SmoothedGyroBias:-inf\r\n", 0}, {"SmoothedGyroBias:x\r\n", 0},
    };
    Product("TM5R09V1.0");
    for (const auto &c : cases) {
        if (c.file != nullptr)
            WriteFile(GYRO_BIAS_FILE, c.file);
        else
            unlink(Real(GYRO_BIAS_FILE).c_str());
        // Exact comparison works because the text 0.012500 parses to the same double as the
        // literal 0.0125. The rows with nan, -inf or no number must give 0, as a missing file
        // does.
        EXPECT_EQ(GetSmoothedGyroBiasByConfig(), c.bias) << (c.file ? c.file : "none");
        InsRtkInit();
        INSRTKCONFIGINFO info;
        GetInsrtkConfigInfo(&info);
        // The file holds a single value, and it goes to the third axis of the first bias row.
        EXPECT_EQ(info.InitINSRTKBias[0][2], c.bias);
    }
    INSRTK_DebugOut = 1;
    // The new bias is stored first and insrtk_reset then passes it on; the print after Step shows
    // 0.5 on the third axis and zeros on the other two.
    SetConfigInfoGyroBias(0.5);
    insrtk_reset();
    Usb();
    Step();
    std::string print = Usb();
    EXPECT_NE(print.find("GyroBias:0.000000,0.000000,0.500000"), std::string::npos) << print;
}

// The pole file decides fast init: none or not finite switches it off.
TEST_F(InsrtkInitTest, PoleFileCases)
{
    struct Case {
        const char *file; // nullptr: none
        uint8_t fast;
        double x, y;
        const char *log;
    } cases[] = {
        {nullptr, 0, 0.75, 0.5, "get Pole_X&Pole_Y err!!!"},
        {"PoleXY:nan,0.100000\r\n", 0, 0.75, 0.5, "get Pole_X&Pole_Y err, invalid!!!"}, // kept
        {"PoleXY:0.250000,-0.500000\r\n", 1, 0.25, -0.5, "Pole_X:0.250000, Pole_Y:-0.500000"},
        {"PoleXY:0.1\r\n", 1, 0.1, 0.5, "Pole_X:0.100000, Pole_Y:0.500000"}, // Y as it was
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "none");
        TearDown();
        SetUp();
        Product("TM5R09V1.0");
        // Gives the pair a known value before the row replaces or removes the file, so a row that
        // must keep it expects 0.75, 0.5. With "PoleXY:0.1" X becomes 0.1 and Y stays 0.5.
        SetPoleXYToFile(0.75, 0.5);
        if (c.file != nullptr)
            WriteFile(POLE_XY_FILE, c.file);
        else
            unlink(Real(POLE_XY_FILE).c_str());
        // Starts fast init at the opposite of the expected value, so InsRtkInitPoleXY has to set
        // it in both directions.
        INSRTKInitFast(1 - c.fast);
        InsRtkInitPoleXY();
        EXPECT_EQ(LibraryFastInit().on, c.fast);
        double x, y;
        GetInsrtkPoleXY(&x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_NE(Logs().find(c.log), std::string::npos) << Logs();
    }
}

// Written whole at mode 0644: a shorter value leaves no old tail, the
// controller hears of fast init, and a folder that is missing changes nothing.
TEST_F(InsrtkInitTest, PoleWrittenWhole)
{
    Product("TM5R09V1.0");
    // This text takes 29 bytes and the one for 0,0 takes 26, so a save that did not truncate would
    // leave three old bytes behind the second.
    SetPoleXYToFile(12.345678, -98.765432);
    Events();
    INSRTKInitFast(0);
    SetPoleXYToFile(0, 0);
    EXPECT_EQ(ReadFile(POLE_XY_FILE), "PoleXY:0.000000,0.000000\r\n");
    EXPECT_EQ(Mode(POLE_XY_FILE), 0644);
    EXPECT_EQ(LibraryFastInit().on, 1);
    // The first save's event was drained above; the two saves since then, with this reset between
    // them, must together give exactly one event.
    StateEventReset();
    SetPoleXYToFile(0.5, 0.25);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{EVENT_ID_INS_FASTINIT, 1}}));

    // Without the folder the save cannot succeed. Fast init is off and the event state is reset
    // beforehand, so a wrong switch-on or report would show, and the pair must remain 0.5, 0.25.
    RemoveTree(Real("/app"));
    StateEventReset();
    INSRTKInitFast(0);
    SetPoleXYToFile(1, 2);
    EXPECT_EQ(LibraryFastInit().on, 0);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{}));
    double x, y;
    GetInsrtkPoleXY(&x, &y);
    EXPECT_EQ(x, 0.5);
    EXPECT_EQ(y, 0.25);
}

TEST_F(InsrtkInitTest, ParameterFilesWrittenWhole)
{
    Product("TM5R09V1.0");
    // The values fit in the six decimals the files carry; -0.03125 is written as -0.031250 and
    // reads back as the same double, so exact comparison is possible later on.
    const double acc[2] = {0.001, -0.002};
    const double angle[2] = {1.5, -0.25};
    SetSpathToFile(10.5, 2.25);
    SetSmoothedGyroBiasToConfig(-0.03125);
    SetSmoothedAccBiasToConfig(acc);
    SaveLaserAngleConfig(angle);
    struct {
        const char *path, *text;
    } files[] = {
        {SPATH_FILE, "SPath:10.500000,2.250000\r\n"},
        {GYRO_BIAS_FILE, "SmoothedGyroBias:-0.031250\r\n"},
        {ACC_BIAS_FILE, "SmoothedAccBias:0.001000,-0.002000\r\n"},
        {LASER_ANGLE_FILE, "LaserAngle:1.500000,-0.250000\r\n"},
    };
    for (const auto &f : files) {
        EXPECT_EQ(ReadFile(f.path), f.text);
        EXPECT_EQ(Mode(f.path), 0644) << f.path;
    }
    // SetSpathToFile passes the thresholds to the library as well as writing them, so they are
    // visible without reading the file again.
    FastInit f = LibraryFastInit();
    EXPECT_EQ(f.heading, 10.5);
    EXPECT_EQ(f.attitude, 2.25);
    EXPECT_EQ(GetSmoothedGyroBiasByConfig(), -0.03125);
    // Read back: finite angles go to the library, others not.
    SetLaserAngleByConfig();
    double a = 0, b = 0;
    LogLaserMisAngleConfig(&a, &b);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, -0.25);
    // An infinite first angle must be refused, which leaves the earlier 1.5 in the library.
    WriteFile(LASER_ANGLE_FILE, "LaserAngle:inf,1\r\n");
    SetLaserAngleByConfig();
    LogLaserMisAngleConfig(&a, &b);
    EXPECT_EQ(a, 1.5);
}

// Which alignment the library gets, and where its thresholds come from.
TEST_F(InsrtkInitTest, FreeAlignmentBranches)
{
    struct Case {
        const char *hw;
        int on;
        const char *spath; // nullptr: no file
        uint8_t free;
        double heading, attitude;
        const char *log;
    } cases[] = {
        {"TM5R09V1.0", 1, "SPath:5.000000,6.000000\r\n", 1, 2.8, 1.8, "INSRTKFreeAlignment(1)"},
        {"TM5R09V1.0", 0, "SPath:5.000000,6.000000\r\n", 0, 5, 6, "INSRTKFreeAlignment(0)"},
        {"TM5R09V1.0", 0, nullptr, 0, 9, 9, "INSRTKFreeAlignment(0)"},
        {"TM5R09V1.0", 0, "SPath:nan,6\r\n", 0, 9, 9, "INSRTKFreeAlignment(0)"},
        {"TM5R08V1.0", 0, "SPath:5.000000,6.000000\r\n", 1, 2.8, 2.8, "INSRTKFreeAlignment(1)"},
        {"P77V1.0", 0, nullptr, 1, 2.8, 2.8, "INSRTKFreeAlignment(1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.hw) + " on " + std::to_string(c.on) + " " + (c.spath ? c.spath : "none"));
        TearDown();
        SetUp();
        Product(c.hw);
        if (c.spath != nullptr)
            WriteFile(SPATH_FILE, c.spath);
        // 9, 9 marks thresholds nobody has touched: a row without a usable SPath file must still
        // show it, while free alignment replaces it with fixed values and ignores the file's 5, 6.
        SPAttitudeTHConfigure(9, 9);
        // Again the opposite of the expected state. The TM5R08 and P77 rows request 0 and still
        // expect free alignment, so the product outweighs the request there.
        INSRTKFreeAlignment(1 - c.free);
        SetInsrtkFreeAlignmentSw(c.on);
        // 9 is neither on nor off, so the check fails if the getter does not write its result.
        uint8_t free = 9;
        GetFreeAlignmentConfig(&free);
        EXPECT_EQ(free, c.free);
        FastInit f = LibraryFastInit();
        EXPECT_EQ(f.heading, c.heading);
        EXPECT_EQ(f.attitude, c.attitude);
        EXPECT_NE(Logs().find(c.log), std::string::npos);
    }
}

// Both restarts tell the board to go back to 10 Hz and the controller that
// the alignment starts again.
TEST_F(InsrtkInitTest, Restarts)
{
    Product("TM5R09V1.0");
    InsRtkInit();
    DataPort();
    Events();
    SAMPLE_RECORD rec;
    InsSampleRecordGet(&rec);
    EXPECT_EQ(rec.UsingState, 1u);

    // Sets up the picture of a finished alignment, so that each value the reset must clear differs
    // from its cleared one.
    insrtk_init_over = 1;
    InsInitMode = INS_SIX_AXIS_INIT;
    IMUSenSt.ColibStat = 4;
    send_switch_event_msg(EVENT_ID_INS_INIT_MODE, INS_SIX_AXIS_INIT, 0);
    Events();
    ResetSINSLogic = 0;
    insrtk_reset();
    EXPECT_EQ(DataPort(), "set rtkfreq 10\r\n");
    EXPECT_EQ(insrtk_init_over.load(), 0);
    EXPECT_EQ(InsInitMode.load(), INS_NOT_INITED);
    EXPECT_EQ(IMUSenSt.ColibStat.load(), -1);
    EXPECT_EQ(ResetSINSLogic.load(), 1);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{EVENT_ID_INS_INIT_MODE, 0}}));
    EXPECT_NE(Logs().find("insrtk_reset"), std::string::npos);

    insrtk_init_over = 1;
    // Moves the record past its starting state 1; InsRtk_Init must leave it at 2 and not start it
    // over.
    ASSERT_EQ(InsSampleRecordStep(2), 0);
    InsRtk_Init();
    EXPECT_EQ(DataPort(), "set rtkfreq 10\r\n");
    EXPECT_EQ(insrtk_init_over.load(), 0);
    InsSampleRecordGet(&rec);
    EXPECT_EQ(rec.UsingState, 2u); // only a fresh record is started
}

// The pole pair is read whole while the command thread rewrites it, and the
// bias refresh runs beside a reset (the thread sanitizer sees the rest).
TEST_F(InsrtkInitTest, PoleAndBiasAcrossThreads)
{
    Product("TM5R09V1.0");
    InsRtkInit();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        for (int i = 0; !done; i++) {
            double x, y;
            GetInsrtkPoleXY(&x, &y);
            // The writer stores i and -i, so x equals -y in a whole pair, while a mix such as 7
            // with -6 adds one to torn. Zero passes too, because 0 and -0 compare equal.
            torn += x != -y;
            SetConfigInfoGyroBias(i * 1e-6);
        }
    });
    // Fifty saves with a reset at each tenth, five in all, keep both paths busy while the reader
    // loops.
    for (int i = 0; i < 50; i++) {
        SetPoleXYToFile(i, -i);
        if (i % 10 == 0)
            insrtk_reset();
    }
    // The reader has to end before torn is read, so the flag is set first and the thread joined
    // after it.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
