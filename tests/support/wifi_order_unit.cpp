/*
 * Runs the order channel on threads of the test process. WifiOrderUnitInit must succeed before
 * WifiOrderUnitStart, so that the threads find shared memory and the shifted port ready.
 */
#include "support/wifi_order_unit.h"

#include "common/sharedmemory/sharedmemory.h"
#include "common/thread/thread.h"
#include "module/bt/bt.h"
#include "module/wifi/wifiorder.h"
#include "platform/platform.h"
#include "simlib/layout.h"
#include "simlib/util.h"

static void *OrderChannel(void *)
{
    WifiTcpMainWork();
    return nullptr;
}

int WifiOrderUnitInit(const std::string &root)
{
    if (InitSharedMemory() != 0)
        return -1;
    PlatOptions opt;
    PlatOptionsFromEnv(&opt);
    opt.root = root.c_str();
    // Set after the environment's options, so that the test's root and port win over them.
    opt.tcp_port_offset = SimFreeLoopbackPort() - WIFI_ORDER_PORT;
    if (PlatInit(&opt) != 0)
        return -1;
    return PlatTcpPort(WIFI_ORDER_PORT);
}

int WifiOrderUnitStart(void)
{
    if (StartWorkThread(OrderChannel, nullptr, 256 * 1024) != 0)
        return -1;
    return StartWorkThread(WifiBtMessageHandleThread, nullptr, 256 * 1024);
}
