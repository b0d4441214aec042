#include "common/config/configfile.h"

int ConfigFileCtrl(ConfigCtrl ctrl)
{
    return 0;
}

int ShadowFileCtrl(ConfigCtrl ctrl, int locked)
{
    return -1;
}
