/*
 * Matches each incoming command line against a table of prefixes, runs the handler of the first
 * matching row and then decides whether the line also goes on to a device. OrderAnalysis drives
 * the steps: OrderFind picks the row, OrderRunRow calls the handler and acknowledges to the
 * controller, DebugCmdHandle gets its chance at lines holding "debug", and the source selects
 * OrderToBoard or OrderToBridge. The row's Target decides whether a controller line is passed on,
 * while for the service ports the bridged channel decides. Handlers may edit the line in place, so
 * its length is worked out again before it is forwarded.
 */
#include "analysis/orderanalysis/orderanalysis.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "analysis/orderanalysis/autotestorder.h"
#include "analysis/orderanalysis/boardorder.h"
#include "analysis/orderanalysis/datalinkorder.h"
#include "analysis/orderanalysis/debugorder.h"
#include "analysis/orderanalysis/recordorder.h"
#include "analysis/orderanalysis/serviceorder.h"
#include "analysis/orderanalysis/settingsorder.h"
#include "analysis/symbolanalysis/symbolanalysis.h"
#include "common/connect/connect.h"
#include "common/devdebug/devdebug.h"
#include "common/init/pending.h"
#include "common/message/sysdiymsg.h"
#include "common/sharedmemory/sharedmemory.h"
#include "common/time/timer.h"
#include "gnss/gnss_command.h"
#include "gnss/gnss_settings.h"
#include "module/camera/camera.h"
#include "module/datacall/datacall.h"
#include "module/imu/imu.h"
#include "module/insrtk/insrtk_order.h"
#include "module/magnet/magnet.h"
#include "module/radio/extradio.h"
#include "module/radio/radio.h"
#include "protocol/software_protocol/localcaster.h"

// First match wins: a longer command stands before any command that is its
// prefix. Texts ending in a blank need that blank in the line.
const Order_S G_Order[ORDER_ROWS] = {
    {"$$VD", TARGET_OS, Encode$$VD},
    {"saveconfig", TARGET_OEM, SaveConfigFile},
    {"set hwversion", TARGET_OS, SetHWVersion},
    {"set sn", TARGET_OS, SetSN},
    {"os rewrite", TARGET_OS, OsRewrite},
    {"log os version", TARGET_OS, GetOsversion},
    {"log os sn", TARGET_OS, GetSN},
    {"set tool", TARGET_OS, SetToolHandleFunc},
    {"tst connect lemo", TARGET_OS, UsbSerialSwtich},
    {"tst connect phone ", TARGET_OS, PhoneConnectSwtich},
    {"$$SI", TARGET_BT, Encode$$SI},
    {"$$SS", TARGET_OS, DecodeBtUpgradeMessage},
    {"$$AT", TARGET_OS, DecodeBtUpgradeMessage},
    {"$$SG", TARGET_OS, DecodeOsOperateMsg},
    {"$$RA", TARGET_OS, DecodeOsOperateMsg},
    {"freset", TARGET_OS, DecodeOsOperateMsg},
    {"reset", TARGET_OS, DecodeOsOperateMsg},
    {"log version", TARGET_OS, LogVersionMsg},
    {"set antenna", TARGET_OS, SetAntennaHeight},
    {"set datarecord start", TARGET_OS, StartDataRecord},
    {"set datarecord stop", TARGET_OS, StopDataRecord},
    {"set datarecord", TARGET_OS, SetDataRecord},
    {"log datarecord", TARGET_OS, LogDataRecord},
    {"log recordfile", TARGET_OS, LogRecordFile},
    {"set delfile", TARGET_OS, SetDelFile},
    {"get record info", TARGET_OS, GetRecInfo},
    {"log configfile", TARGET_OS, LogConfigFile},
    {"reboot loader", TARGET_OS, DecodeLoader},
    {"reboot", TARGET_OS, Reboot},
    {"tst setcors disconn", TARGET_OS, TstSetcorsDisconn},
    {"set datalink gprs cors param", TARGET_OS, SetDatalinkGprsCorsParam},
    {"set datalink gprs cors srctable", TARGET_OS, SetDatalinkGprsCorsSrctable},
    {"get ntrip status", TARGET_OS, PrintAllNtripStatus},
    {"log eventb onchanged", TARGET_BT, LogStateEventMsg},
    {"log modelfeaturesb", TARGET_BT, LogFeaturesbMsg},
    {"log compversion", TARGET_BT, LogCompversionMsg},
    {"set datalink radio", TARGET_RADIO, SetDataLinkRadio},
    {"$$0000", TARGET_RADIO, DecodeRadio00Msg},
    {"$$0011", TARGET_RADIO, DecodeRadioReadMsg},
    {"$$01", TARGET_RADIO, LogRadioInfoMsg},
    {"set rtcmforward", TARGET_RADIO, LogRadioInfoMsg},
    {"interfacemode radio", TARGET_OEM, DecodeRadioMsgToOem},
    {"log radio rtcm", TARGET_OEM, DecodeRadioMsgToOem},
    {"unlog radio rtcm", TARGET_OEM, DecodeRadioMsgToOem},
    {"interfacemode gprs", TARGET_OS, DecodeGprsMsgToOem},
    {"log gprs rtcm", TARGET_OEM, DecodeGprsMsgToOem},
    {"log gprs cmr", TARGET_OEM, DecodeGprsMsgToOem},
    {"unlog gprs rtcm", TARGET_OEM, DecodeGprsMsgToOem},
    {"unlog gprs cmr", TARGET_OEM, DecodeGprsMsgToOem},
    {"log bluetooth ", TARGET_OEM, DecodeBluetoothMsgToOem},
    {"unlog bluetooth ", TARGET_OEM, DecodeBluetoothMsgToOem},
    {"log gp", TARGET_OEM, NmeaMsgConfigHandle},
    {"log com1 gp", TARGET_OEM, NmeaMsgConfigHandle},
    {"mkfs emmc", TARGET_OS, MkfsEmmcHandle},
    {"format emmc", TARGET_OS, MkfsEmmcHandle},
    {"fdisk emmc", TARGET_OS, MkfsEmmcHandle},
    {"unlogall", TARGET_OS, UnlogallHandle},
    {"set camera", TARGET_CAMERA, CameraOrderAnalysis},
    {"set laser", TARGET_LASER, LaserOrderAnalysis},
    {"set mag", TARGET_OS, SetMagnetConfig},
    {"get laser", TARGET_LASER, LaserOrderAnalysis},
    {"unlog laserrangingb", TARGET_LASER, LaserOrderAnalysis},
    {"log laserrangingb", TARGET_LASER, LaserOrderAnalysis},
    {"unlog laserback", TARGET_LASER, LaserOrderAnalysis},
    {"log laserback", TARGET_LASER, LaserOrderAnalysis},
    {"log autotest", TARGET_OS, AutoTest},
    {"system off", TARGET_OS, SystemOffHandle},
    {"unlog inscalculationresultb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog insrtkstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog laserinsrtkstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog tiltcompensationparab", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog laserparacalibrationstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog receiverpos", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog possensorstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"unlog receiver zyr mode", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log inscalculationresultb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log insrtkstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log laserinsrtkstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log tiltcompensationparab", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log laserparacalibrationstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log receiverpos", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log possensorstatusb", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log receiver zyr mode", TARGET_INSRTK, SysDiyMsgOrderAnalysis},
    {"log modulespara", TARGET_OS, DecodeLogModulesParaMsg},
    {"tst ins", TARGET_INSRTK, DecodeTstInsMsg},
    {"set insmode", TARGET_INSRTK, DecodeInsModeMsg},
    {"set insrtk", TARGET_INSRTK, DecodeSetInsrtkMsg},
    {"get insrtk infor", TARGET_INSRTK, DecodeGetInsrtkInfoMsg},
    {"insrtk", TARGET_INSRTK, DecodeInsrtkCtrlMsg},
    {"stake position", TARGET_INSRTK, DecodeStakePositionMsg},
    {"set antheight", TARGET_OEM, SetAntheightHandle},
    {"set rtkfreq", TARGET_OS, SetRtkfreqHandle},
    {"set rtkdeadreckon", TARGET_OEM, SetRtkdeadreckonHandle},
    {"rtkdynamics", TARGET_OEM, RtkdynamicsHandle},
    {"fix none", TARGET_OEM, DecodeSetWorkModeMsg},
    {"fix auto", TARGET_OEM, DecodeSetWorkModeMsg},
    {"fix position", TARGET_OEM, DecodeSetWorkModeMsg},
    {"set pvtobsmode", TARGET_OEM, BoardSBASOrderHandle},
    {"set sbassys", TARGET_OEM, BoardSBASOrderHandle},
    {"set ppp", TARGET_OEM, BoardPPPOrderHandle},
    {"set hotspodrtcmmode", TARGET_OS, SetHotspotRTCMModeHandle},
    {"gnss", TARGET_OS, GnssPowerOnHandle},
    {"com com", TARGET_OS, DecoodeExtRadioCom},
    {"lockout", TARGET_OEM, SatelliteSystemCtrl},
    {"unlockout", TARGET_OEM, SatelliteSystemCtrl},
    {"rtkqualitylevel", TARGET_OEM, SetRtkQualityLevel},
    {"oem update", TARGET_OS, OemUpdateHandle},
    {"crc check", TARGET_OS, CrcCheckHandle},
    {"log connect state", TARGET_OS, LogConnectState},
    {"set m919real on", TARGET_OS, ChangeM919TransCom},
    {"log tcp state", TARGET_OS, LogTcpState},
    {"set receivermode", TARGET_OS, HandleRecviverMode},
    {"set receiver", TARGET_OS, HandleRecvTask},
    {"set external radio", TARGET_OS, DecodeExtRadioMsg},
    {"$$RI", TARGET_RADIO, DecodeExtRadioCmd},
    {"$$RJ", TARGET_RADIO, DecodeExtRadioCmd},
    {"log com1 rtcm", TARGET_OEM, DecodeExtRadioMsgToOem},
    {"tcpdump", TARGET_OS, TcpdumpCapture},
    {"set wifi para", TARGET_OS, SetWifiPara},
    {"set gnssdata save", TARGET_OS, SetGnssDataSaveHandle},
    {"get cam bottom param", TARGET_OS, LogCamInExParam},
    {"imu debug", TARGET_OS, ImuDebugHandle},
    {"forsense msg debug", TARGET_OS, ForsenseMsgDebugHandle},
    {"imu time log", TARGET_OS, ImuTimeLogHandle},
    {"set forsense survey once", TARGET_OS, ForsenseMsgDebugHandle1},
    {"unlog com2 bestpos", TARGET_OS, NULL},
    {"unlog gprs bestpos", TARGET_OS, NULL},
    {"set vd save ", TARGET_OS, VdDebugHandle},
    {"tst setgprs", TARGET_OS, SetApn},
    {"tst readapn", TARGET_OS, ReadApn},
    {"set external power supply", TARGET_OS, SetExtPwrSupplyHandle},
    {"$SDDPT", TARGET_OS, SetCurrentDepthData},
    {"@SIC,,GET,DATA.DEEP,OK", TARGET_OS, SetCurrentDepthData},
    {"$info,sonarinfo", TARGET_OS, SetSounderTypeByCmd},
    {"@SIC,,GET", TARGET_OS, SetSounderTypeByCmd},
    {"$cmd,set,sonarpara", TARGET_OS, SounderCmdHandle},
    {"#sic,,set", TARGET_OS, SounderCmdHandle},
    {"@SIC,,SET,GRADE", TARGET_OS, SounderCmdHandle},
    {"unlog sounderdepthb", TARGET_OS, SysDiyMsgOrderAnalysis},
    {"log sounderdepthb", TARGET_OS, SysDiyMsgOrderAnalysis},
    {"log sounderstatusb", TARGET_OS, SendMsg5InfoToConnected},
    {"log caster1", TARGET_OEM, DecodeCasterMsgToOem},
    {"set adb", TARGET_OS, DecodeHandleADB},
};

// Scans from the top, ignoring case, and returns a pointer into the table itself, or NULL when no
// prefix fits. "set datarecord start" stops at its own row, while "SET DATARECORD 1" passes that
// one and reaches the shorter "set datarecord" further down. Each of the rows needs a cmd text,
// since strlen reads it unchecked, and an empty text would match every line.
const Order_S *OrderFind(const Order_S *table, int rows, const char *line)
{
    for (int i = 0; i < rows; i++) {
        // Only the length of cmd is compared, so whatever follows in the line is left to the
        // handler. "log gpgga" thus lands on "log gp", whereas "log gprs cmr" was already taken by
        // its own earlier row.
        if (strncasecmp(line, table[i].cmd, strlen(table[i].cmd)) == 0)
            return &table[i];
    }
    return NULL;
}

// Read without the semaphore: one byte, and a stale value only changes
// whether one acknowledgement is sent.
static uint8_t OrderDataLink(void)
{
    // Without a parameter block there is no link state to read, so the null link is reported
    // instead of following a NULL pointer.
    if (KorvoConfig.para == NULL)
        return DATALINK_NULL;
    // volatile forces a fresh load on each call, so a change made by another process is seen.
    return *(volatile uint8_t *)&KorvoConfig.para->device_status.data_link;
}

// Both the acknowledgement and the routing rest on this test, so a further source for the
// controller would be added here once for the two.
static int FromController(Source_E source)
{
    return source == SOURCE_BT || source == SOURCE_WIFI;
}

// -1 when the row's handler refused the line, else 0. Only an accepted line
// of a row the receiver keeps is acknowledged to the controller.
static int OrderRunRow(const Order_S *row, char *line, int len, Source_E source)
{
    // A row without a handler swallows the line: it counts as accepted but sends no
    // acknowledgement. "unlog com2 bestpos" and "unlog gprs bestpos" are such rows, and as their
    // target is TARGET_OS, OrderAnalysis does not send them to the board when they come from the
    // controller.
    if (row->Callback == NULL) {
        printf("\r\nThe instruction is not processed!\r");
        return 0;
    }
    // Any value but 0 counts as a refusal, positive ones too, so a handler placed in the table
    // must return 0 for success. DebugCmdHandle, with its 1 for a hit, is called separately.
    if (row->Callback(line, len, source) != 0)
        return -1;
    // All three conditions must hold. TARGET_OEM rows get no acknowledgement here because
    // OrderAnalysis may still pass their line to the board, and nothing is sent while the data
    // link runs through the phone.
    if (row->Target != TARGET_OEM && OrderDataLink() != DATALINK_BY_PHONE && FromController(source))
        SendMsgToConnected(ORDER_OK_TEXT, (int)strlen(ORDER_OK_TEXT));
    return 0;
}

// Lines of the controller that the receiver does not keep go to the board
// (or to the IMU module while the phone is bridged to it).
static void OrderToBoard(char *line, int len)
{
    printf("recv bt order:%s***\r\n", line);
    // The IMU module gets the line as it came, so this branch has to return before the commas are
    // replaced.
    if (GetPhoneConnectSwitch() == PHONE_CONNECT_IMU) {
        Write_Msg_To_Uart(&ImuUart1Info, line, len);
        return;
    }
    // A comma and a blank are one byte each, so "gpgga,1" becomes "gpgga 1" with the same length
    // and len stays right for the write below.
    ReplaceSubstring(line, ",", " ");
    printf("replace order=%s", line);
    // Here 0 is the failure, the reverse of the handlers' convention. The result is only printed;
    // the caller does not learn of it.
    int rc = GNSS_WriteCMDToOEM(&GNSSCOM1Info, line, (unsigned)len);
    if (rc == 0)
        printf("send order fail\r");
    else
        printf("send order to oem:%s***\r\n", line);
}

// Service-port lines go on to the device the USB serial bridge names; a
// line the receiver keeps is answered unless its handler refused it.
static void OrderToBridge(char *line, int len, const Order_S *row, int refused)
{
    // The line's own row, if it has one, has already run by now, so a command may act on the
    // receiver and still be passed to the bridged device. The bridge alone picks the device; the
    // row's target plays no part.
    switch (GetUsbSerialConnectChannel()) {
    case USB_SER_GNSS:
        // A plain reset was already given to the handler of its own row and is kept from the
        // board. The seven characters include the line end, so "reset 1\r\n" differs at the sixth
        // and is still forwarded.
        if (strncasecmp(line, "reset\r\n", 7) != 0)
            GNSS_WriteCMDToOEM(&GNSSCOM1Info, line, (unsigned)len);
        break;
    case USB_SER_RADIO:
        Uart5SwitchWrite(USB_SER_RADIO, 0, line, len);
        printf("send to radio\r");
        break;
    case USB_SER_LASER:
        Write_Msg_To_Uart(&LaserUartInfo, line, len);
        printf("send to laser\r");
        break;
    case USB_SER_LCD:
        Uart5SwitchWrite(USB_SER_LCD, 0, line, len);
        printf("send to lcd\r");
        break;
    case USB_SER_IMU:
        Write_Msg_To_Uart(&ImuUart1Info, line, len);
        printf("send to imu\r");
        break;
    case USB_SER_GPRS:
        Write_Msg_To_Uart(&DataCallUartInfo, line, len);
        printf("send to gprs\r");
        break;
    default:
        // Reached only when the channel is none of those above. Unlike the acknowledgement in
        // OrderRunRow it does not look at the target, so an accepted TARGET_OEM row is answered
        // too; a line without a row gets no answer.
        if (row != NULL && !refused)
            DebugInfo("\r\nOS command accepted!\r\n");
        break;
    }
}

// A handler may only shorten a text line in place; a binary frame (one that
// holds NUL bytes) keeps its assembled length.
static int OrderLengthAfter(const char *line, int len, int binary)
{
    // A 12-byte text line that a handler cut to 8 gives 8, and strnlen never looks beyond len. A
    // 40-byte frame with a NUL at index 5 must stay 40, or all behind that NUL would be lost in
    // forwarding.
    return binary ? len : (int)strnlen(line, (size_t)len);
}

// The line must be writable and end in a NUL, because it is searched as a string as well as by
// len, and len must not be negative. The result is 0 whatever happens; a refusal shows only in the
// missing acknowledgement or answer.
int OrderAnalysis(char *line, int len, Source_E source)
{
    // Has to be found out before any handler runs: one that shortens a text line puts a NUL inside
    // the first len bytes, and the line would then pass for a binary frame.
    int binary = memchr(line, '\0', (size_t)len) != NULL;
    const Order_S *row = OrderFind(G_Order, ORDER_ROWS, line);
    uint8_t owner = row != NULL ? row->Target : (uint8_t)TARGET_NULL;
    int refused = row != NULL && OrderRunRow(row, line, len, source) != 0;
    // Tried even when a row matched. "imu debug on" is carried out by its row, holds none of the
    // switch texts and goes on; "order debug on" has no row, sets its switch here and never
    // reaches a device.
    if (strstr(line, "debug") != NULL && DebugCmdHandle(line, len, source) == 1)
        return 0;
    len = OrderLengthAfter(line, len, binary);
    if (FromController(source)) {
        // Lines of rows with another target, such as TARGET_OS or TARGET_RADIO, end here. Those of
        // the board, and lines that match no row, are forwarded, but only while g_UpgradeBTflag is
        // -1.
        if ((owner == TARGET_OEM || owner == TARGET_NULL) && g_UpgradeBTflag == -1)
            OrderToBoard(line, len);
    } else if (source == SOURCE_PC || source == SOURCE_EXT_RADIO) {
        // Lines from any other source have had their row and debug switch handled above and are
        // not forwarded.
        OrderToBridge(line, len, row, refused);
    }
    return 0;
}
