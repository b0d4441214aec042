#include "../lvgl.h"
