// Screen MCU on the port it shares with the UHF radio: the 904 status
// record, its version and the lines of its menu.
#ifndef MODULE_LCD_LCD_H
#define MODULE_LCD_LCD_H
#include "analysis/orderanalysis/orderanalysis.h"

void *Send904MsgToLcdThread(void *arg);
void Send904MsgToLcdOnce(void);
int SendDataToLcd(const void *buf, int len);
int SendCompversion2Lcd(char *line, int len, Source_E source);
int LcdSetStaticSwitch(char *line, int len, Source_E source);
int LcdFresetHandle(char *line, int len, Source_E source);
int LcdShutdownHandle(char *line, int len, Source_E source);
int LcdVersionGetHandle(char *line, int len, Source_E source);

#endif
