// The receiver on a simulated screen board, looked at and touched from
// outside through the harness FIFO, as a person does it.
#include <errno.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "simlib/process.h"
#include "simlib/util.h"
#include "support/devsim_run.h"
#include "support/shell.h"
#include "support/test_root.h"
#include "support/wait.h"

namespace {

class ScreenUnit : public TestRoot {
protected:
    void TearDown() override
    {
        devsim_.Stop();
        TestRoot::TearDown();
    }
    void Start(const char *hw)
    {
        ASSERT_EQ(StartDevsimRun(&devsim_, root_, {"--receiver", RECEIVER_BIN, "--hw", hw}), 0)
            << ReadWholeFile(root_ + "/devsim.out");
    }
    std::string Host(const std::string &name) const { return root_ + "/host/" + name; }
    bool Exists(const std::string &path) const { return access(path.c_str(), F_OK) == 0; }
    // The size of a PNG as Debian's Pillow reads it, "(w, h)".
    std::string PngSize(const std::string &path) const
    {
        return ShellOutput("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                           "im.load(); print(im.size)' " +
                           path + " 2>&1");
    }
    SimReceiver devsim_;
};

TEST_F(ScreenUnit, ShotAndTreeThroughTheFifo)
{
    Start("TM5R13V1.0");
    // The live view appears with the first refresh, once the UI reads its FIFO.
    ASSERT_TRUE(WaitUntil([&] { return Exists(Host("ui/screen.png")) && Exists(Host("ui/cmd")); }, 60000))
        << ReadWholeFile(Host("receiver.out"));
    EXPECT_EQ(PngSize(Host("ui/screen.png")), "(320, 360)\n");

    ASSERT_EQ(SimFifoSend(Host("ui/cmd"), "shot ../escape.png"), 0); // not a plain name: refused
    ASSERT_EQ(SimFifoSend(Host("ui/cmd"), "shot x.png"), 0);
    ASSERT_EQ(SimFifoSend(Host("ui/cmd"), "tree t.json"), 0);
    ASSERT_TRUE(WaitUntil([&] { return Exists(Host("x.png")) && Exists(Host("t.json")); }, 10000));
    EXPECT_EQ(PngSize(Host("x.png")), "(320, 360)\n");
    EXPECT_FALSE(Exists(root_ + "/escape.png"));

    cJSON *tree = cJSON_Parse(ReadWholeFile(Host("t.json")).c_str());
    ASSERT_NE(tree, nullptr) << ReadWholeFile(Host("t.json"));
    const cJSON *screen = cJSON_GetObjectItem(tree, "screen");
    const cJSON *top = cJSON_GetObjectItem(tree, "top");
    ASSERT_TRUE(cJSON_IsObject(screen));
    ASSERT_TRUE(cJSON_IsObject(top));
    EXPECT_EQ(cJSON_GetObjectItem(screen, "w")->valueint, 320);
    EXPECT_EQ(cJSON_GetObjectItem(screen, "h")->valueint, 360);
    cJSON_Delete(tree);
}

// A unit without the screen: the UI thread logs its exit and nobody reads
// the harness FIFO.
TEST_F(ScreenUnit, OtherBoardHasNoScreen)
{
    Start("TM5R09V1.0");
    ASSERT_TRUE(WaitUntil([&] { return Logs().find("dev type = 1, OLED_Thread exit") != std::string::npos; }, 60000))
        << Logs();
    errno = 0;
    EXPECT_EQ(SimFifoSend(Host("ui/cmd"), "shot x.png"), -1);
    EXPECT_TRUE(errno == ENOENT || errno == ENXIO) << errno;
    EXPECT_FALSE(Exists(Host("ui/screen.png")));
    EXPECT_FALSE(Exists(Host("x.png")));
}

} // namespace
