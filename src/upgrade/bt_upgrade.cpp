#include "upgrade/bt_upgrade.h"

#include <atomic>

#include "common/devdebug/devdebug.h"

// Written by the install thread, read by the status-record sender.
static std::atomic<uint16_t> update_infor{0};

void setUpdateInfor(uint32_t mask, uint32_t mode)
{
    uint16_t low = (uint16_t)(mask & 0xFF);
    uint16_t cur = update_infor.load(), next;
    do {
        if (mode == 0)
            next = (uint16_t)(cur | low);
        else if (mode == 1)
            next = (uint16_t)((cur & ~low) | (uint16_t)(low << 8));
        else
            return;
    } while (!update_infor.compare_exchange_weak(cur, next));
    DebugInfo("update_infor:%d\r\n", next);
}

uint16_t getUpdateInfor(void) { return update_infor.load(); }
