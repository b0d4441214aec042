#include "tools/log/log.h"
