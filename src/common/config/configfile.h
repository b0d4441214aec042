// "/app/ConfigFile.json" and "/app/shadow.txt" against the configuration segment.
#ifndef COMMON_CONFIG_CONFIGFILE_H
#define COMMON_CONFIG_CONFIGFILE_H

typedef enum {
    READ_CONFIG = 0,
    WRITE_CONFIG = 1,
    INIT_CONFIG = 2,
} ConfigCtrl;

int ConfigFileCtrl(ConfigCtrl ctrl);
int ShadowFileCtrl(ConfigCtrl ctrl, int locked);

#endif
