// The factory self test ("log autotest").
#ifndef ANALYSIS_ORDERANALYSIS_AUTOTESTORDER_H
#define ANALYSIS_ORDERANALYSIS_AUTOTESTORDER_H

#include <stdint.h>

#include <atomic>

#include "analysis/orderanalysis/orderanalysis.h"

// 1 while a test runs; claimed by the command, cleared by the test's end.
extern std::atomic<uint8_t> autotest_is_running;

#define AUTOTEST_STACK (128 * 1024)

int AutoTest(char *line, int len, Source_E source);
void *AutoTestHandle(void *arg);

#endif
