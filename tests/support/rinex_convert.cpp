/*
 * Sends the same board bytes down two paths, so that a test can hold two observation texts against
 * each other. SetUp puts the configuration into shared memory. Convert decodes the position logs,
 * feeds the whole frame list to the converter through RecUsr and returns what its stream buffer
 * holds. Convbin runs the reference tool as a child process on a file and returns the text it
 * wrote. RecUsr is shared by all of this, hence the resets around and inside the calls.
 */
#include "support/rinex_convert.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "analysis/oemanalysis/binarylog.h"
#include "common/config/product.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/storage/storage.h"
#include "support/product_id.h"
#include "support/rinex_compare.h"
#include "support/rinex_frames.h"

void RinexConvertTest::SetUp()
{
    TestRoot::SetUp();
    ASSERT_EQ(InitSharedMemory(), 0);
    ASSERT_EQ(LayOutDevice(), 0);
    IdentifyProduct("TM5R01");
    uint8_t on = 1;
    for (int item : {ENTRY_GPS_ENABLE, ENTRY_GLO_ENABLE, ENTRY_GAL_ENABLE, ENTRY_BD2_ENABLE})
        SetReceiverConfigParaToSharedMemory(item, &on);
    RecordFileConfig cfg;
    memset(&cfg, 0, sizeof(cfg));
    snprintf(cfg.StationName, sizeof(cfg.StationName), "ST01");
    SetReceiverConfigParaToSharedMemory(ENTRY_RECORD_CONFIG, &cfg);
    AntennaConfig ant;
    memset(&ant, 0, sizeof(ant));
    snprintf(ant.CurAntType, sizeof(ant.CurAntType), "HX-CSX601A");
    ant.High = 1.5;
    SetReceiverConfigParaToSharedMemory(ENTRY_ANTENNA_INFO, &ant);
    RecordReset();
}

void RinexConvertTest::TearDown()
{
    RecordReset();
    TestRoot::TearDown();
}

std::string RinexConvertTest::Convert(const std::vector<std::vector<uint8_t>> &frames, int version)
{
    RecordReset();
    for (const std::vector<uint8_t> &f : frames) {
        // Bytes 4 and 5 hold the message number, low byte first. This pass covers the whole list
        // before any conversion, so a BESTPOS at the end still precedes the first converted frame.
        if ((f[4] | f[5] << 8) != LOG_ID_BESTPOS)
            continue;
        BinaryMsg m;
        memset(&m, 0, sizeof(m));
        memcpy(m.msg, f.data(), f.size());
        m.header.h_len = f[3];
        m.header.msg_id = LOG_ID_BESTPOS;
        m.header.msg_len = (uint16_t)(f[8] | f[9] << 8);
        m.header.t_len = (uint16_t)f.size();
        m.header.available = 1;
        DecodeIntactBinaryMsg(&m);
    }
    RecUsr.RinexFileHead.iVersion = version;
    RecUsr.RinexFileHead.dInterval = 1.0;
    RecUsr.RinexFileHead.bObsfirst = 1;
    RecUsr.RinexFileHead.bGpsfirst = 1;
    // Copied by value: the converter takes a writable pointer, and the caller's frames must stay
    // usable for a second Convert.
    for (std::vector<uint8_t> f : frames)
        EXPECT_EQ(Storage_bProcessTLBData(f.data(), &RecUsr), 1);
    return RinexStreamText(&RecUsr.obs);
}

std::string RinexConvertTest::Convbin(const std::string &input, const char *version, const char *obs, const char *nav)
{
    std::string dir = root_ + "/convbin";
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> argv = {"convbin", "-r", "nov", "-v", version, "-od", "-os", "-y", "S",
                                     "-o", dir + "/" + obs, "-n", dir + "/" + nav};
    if (std::string(version) == "2.10") {
        argv.push_back("-g");
        argv.push_back(dir + "/ref.10g");
    }
    argv.push_back(input);
    // A failure is recorded without leaving the function; the text returned is then empty if no
    // file was written.
    EXPECT_EQ(RunToolQuiet(argv), 0);
    return ReadWholeFile(dir + "/" + obs);
}
