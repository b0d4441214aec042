// The SPP service on BlueZ's D-Bus API: an agent that admits SPP only, the
// SPP profile whose NewConnection hands over the socket, and the adapter
// made visible under the serial number.
#include <dbus/dbus.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "module/bt/bt.h"
#include "module/bt/bt_link.h"
#include "common/devdebug/devdebug.h"
#include "platform/platform.h"

#define BLUEZ_SERVICE "org.bluez"
#define BLUEZ_MANAGER_PATH "/org/bluez"
#define BLUEZ_AGENT_IFACE "org.bluez.Agent1"
#define BLUEZ_PROFILE_IFACE "org.bluez.Profile1"
#define BLUEZ_ADAPTER_IFACE "org.bluez.Adapter1"
#define BLUEZ_REJECTED "org.bluez.Error.Rejected"
// The unit has no keyboard and no passkey display.
#define BT_AGENT_CAPABILITY "NoInputNoOutput"
// Bounds each blocking call to the bus. While such a call waits, libdbus keeps incoming agent and
// profile calls queued; they are dispatched once the service loop runs again.
#define BT_BUS_TIMEOUT_MS 5000
// The adapter may appear after the service starts: retried once a second.
#define BT_ADAPTER_TRIES 60

static DBusHandlerResult agent_message_handler(DBusConnection *conn, DBusMessage *msg, void *data);
static DBusHandlerResult profile_message_handler(DBusConnection *conn, DBusMessage *msg, void *data);

// The first slot is the unregister callback. It stays NULL because the paths are registered with
// no user data, so there is nothing to release.
static const DBusObjectPathVTable agent_vtable = {NULL, agent_message_handler, NULL, NULL, NULL, NULL};
static const DBusObjectPathVTable profile_vtable = {NULL, profile_message_handler, NULL, NULL, NULL, NULL};

// libdbus leaves an error message or a header field NULL when there is none, and NULL must not
// reach a %s.
static const char *Text(const char *s)
{
    return s != NULL ? s : "";
}

// An empty method return is how a D-Bus method without results reports success; the caller would
// otherwise wait until its own timeout.
static void ReplyEmpty(DBusConnection *conn, DBusMessage *msg)
{
    DBusMessage *reply = dbus_message_new_method_return(msg);
    if (reply == NULL)
        return;
    // Sending only queues the reply and takes its own reference, so ours is dropped right after.
    // The bytes go out at the latest when the service loop next writes to the bus.
    dbus_connection_send(conn, reply, NULL);
    dbus_message_unref(reply);
}

static void ReplyError(DBusConnection *conn, DBusMessage *msg, const char *name, const char *text)
{
    DBusMessage *reply = dbus_message_new_error(msg, name, text);
    if (reply == NULL)
        return;
    dbus_connection_send(conn, reply, NULL);
    dbus_message_unref(reply);
}

// Sends a call and waits for its reply; 0, or -1 with err set.
static int CallAndWait(DBusConnection *conn, DBusMessage *msg, DBusError *err)
{
    // An error reply from the other side also comes back as NULL with err filled in, so a refusal
    // and a timeout take the same path.
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn, msg, BT_BUS_TIMEOUT_MS, err);
    dbus_message_unref(msg);
    if (reply == NULL)
        return -1;
    dbus_message_unref(reply);
    return 0;
}

// ---- agent ----------------------------------------------------------------------------

// Only SPP, and only while no phone holds the connection. The link itself is
// claimed when the socket arrives (NewConnection).
static DBusHandlerResult handle_authorize_service(DBusConnection *conn, DBusMessage *msg)
{
    DBusError err;
    dbus_error_init(&err);
    const char *device = NULL, *uuid = NULL;
    // device and uuid point into msg and are not freed here; they hold only as long as the message
    // does.
    if (!dbus_message_get_args(msg, &err, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING, &uuid,
                               DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Failed to parse AuthorizeService arguments: %s\n", Text(err.message));
        dbus_error_free(&err);
        ReplyError(conn, msg, BLUEZ_REJECTED, "Invalid arguments");
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // Hex digits in a UUID may come in either case, so 00805F9B34FB matches 00805f9b34fb. The busy
    // test reserves nothing: two phones may both pass it before a socket arrives, and BtLinkOpen
    // then decides under the link lock.
    if (strcasecmp(uuid, BT_SPP_UUID) == 0 && !BtLinkBusy()) {
        DBusMessage *reply = dbus_message_new_method_return(msg);
        if (reply == NULL) {
            fprintf(stderr, "Failed to create AuthorizeService reply\n");
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        dbus_connection_send(conn, reply, NULL);
        dbus_message_unref(reply);
        DebugInfo("BT authorized, device:[%s].\r\n", device);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    printf("Rejected non-SPP connection (UUID: %s)\n", uuid);
    ReplyError(conn, msg, BLUEZ_REJECTED,
               "Only SPP connections are allowed/This device has been connected by another device");
    return DBUS_HANDLER_RESULT_HANDLED;
}

// With NoInputNoOutput the stack pairs Just Works; a passkey is never
// confirmed on the user's behalf.
static DBusHandlerResult handle_request_confirmation(DBusConnection *conn, DBusMessage *msg)
{
    ReplyError(conn, msg, BLUEZ_REJECTED, "Passkey confirmation is not supported");
    return DBUS_HANDLER_RESULT_HANDLED;
}

static DBusHandlerResult agent_message_handler(DBusConnection *conn, DBusMessage *msg, void *)
{
    const char *iface = dbus_message_get_interface(msg);
    const char *member = dbus_message_get_member(msg);
    DebugInfo("\r\nagent_message_handler:interface:[%s], member:[%s]\r\n", Text(iface), Text(member));
    // The interface field is optional in a method call, so NULL is tested before strcmp.
    if (iface == NULL || member == NULL || strcmp(iface, BLUEZ_AGENT_IFACE) != 0)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (strcmp(member, "AuthorizeService") == 0)
        return handle_authorize_service(conn, msg);
    if (strcmp(member, "RequestConfirmation") == 0)
        return handle_request_confirmation(conn, msg);
    printf("Unhandled Agent1 method:%s.\n", member);
    // Left unhandled, a method call gets an UnknownMethod error from libdbus itself, so no reply
    // is built here.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Fails when the path already has a handler on this connection, as well as on lack of memory; err
// tells which.
static int RegisterObjectPath(DBusConnection *conn, const char *path, const DBusObjectPathVTable *vtable)
{
    DBusError err;
    dbus_error_init(&err);
    if (!dbus_connection_try_register_object_path(conn, path, vtable, NULL, &err)) {
        fprintf(stderr, "Failed to register object path:%s\n", Text(err.message));
        dbus_error_free(&err);
        return -1;
    }
    return 0;
}

static int setup_agent_interface(DBusConnection *conn)
{
    return RegisterObjectPath(conn, BT_AGENT_PATH, &agent_vtable);
}

static int register_agent(DBusConnection *conn)
{
    // The object goes up before BlueZ learns its path, so that a call arriving right after
    // RegisterAgent finds its handler.
    if (setup_agent_interface(conn) != 0)
        return -1;
    DBusMessage *msg = dbus_message_new_method_call(BLUEZ_SERVICE, BLUEZ_MANAGER_PATH, "org.bluez.AgentManager1",
                                                    "RegisterAgent");
    if (msg == NULL) {
        fprintf(stderr, "Failed to create RegisterAgent message\n");
        return -1;
    }
    const char *path = BT_AGENT_PATH, *cap = BT_AGENT_CAPABILITY;
    // libdbus takes the address of each value, which for strings and paths means the address of
    // the char pointer, not the pointer itself.
    dbus_message_append_args(msg, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_STRING, &cap, DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    if (CallAndWait(conn, msg, &err) != 0) {
        fprintf(stderr, "RegisterAgent Error: %s\n", Text(err.message));
        dbus_error_free(&err);
        return -1;
    }
    printf("Agent registered successfully.\n");
    return 0;
}

// ---- profile ---------------------------------------------------------------------------

static DBusHandlerResult handle_new_connection(DBusConnection *conn, DBusMessage *msg)
{
    DBusMessageIter it;
    if (!dbus_message_iter_init(msg, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH) {
        fprintf(stderr, "Expected object path for device\n");
        ReplyError(conn, msg, BLUEZ_REJECTED, "Expected object path for device");
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    const char *device = NULL;
    dbus_message_iter_get_basic(&it, &device);
    if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UNIX_FD) {
        fprintf(stderr, "Expected UNIX_FD\n");
        ReplyError(conn, msg, BLUEZ_REJECTED, "Expected UNIX_FD");
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    int fd = -1;
    dbus_message_iter_get_basic(&it, &fd); // a duplicate that is ours
    DebugInfo("NewConnection from: %s, fd_bt_spp=%d\n", device, fd);
    // BtLinkOpen owns fd from here and has already closed it when it returns -1. Closing it again
    // here could hit a descriptor number that another thread has just been given.
    if (fd < 0 || BtLinkOpen(fd, device) != 0) {
        ReplyError(conn, msg, BLUEZ_REJECTED, "This device has been connected by another device");
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    ReplyEmpty(conn, msg);
    return DBUS_HANDLER_RESULT_HANDLED;
}

static DBusHandlerResult profile_message_handler(DBusConnection *conn, DBusMessage *msg, void *)
{
    const char *iface = dbus_message_get_interface(msg);
    const char *member = dbus_message_get_member(msg);
    DebugInfo("\r\nprofile_message_handler:interface:[%s], member:[%s]\r\n", Text(iface), Text(member));
    // Other profile methods fall through to the UnknownMethod reply of libdbus. The end of a
    // connection is not learned here but by the receive thread, when its read on the socket
    // reports it.
    if (iface != NULL && member != NULL && strcmp(iface, BLUEZ_PROFILE_IFACE) == 0 &&
        strcmp(member, "NewConnection") == 0)
        return handle_new_connection(conn, msg);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

static int register_profile_object(DBusConnection *conn)
{
    return RegisterObjectPath(conn, BT_PROFILE_PATH, &profile_vtable);
}

// Appends the options argument of RegisterProfile, an array of string-to-variant entries (a{sv})
// with the single entry AutoConnect = true. After -1 the message is incomplete and the caller must
// drop it instead of sending it.
static int AppendAutoConnect(DBusMessageIter *it)
{
    DBusMessageIter dict, entry, var;
    const char *key = "AutoConnect";
    // A D-Bus boolean is read through a 32-bit dbus_bool_t; a one-byte bool would make libdbus
    // read past it.
    dbus_bool_t on = TRUE;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict))
        return -1;
    // Containers close in the reverse order of opening: the variant, then the entry, then the
    // array. The && chain stops at the first failure, so nothing is appended to an iterator that
    // was not opened.
    int ok = dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, NULL, &entry) &&
             dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
             dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &var) &&
             dbus_message_iter_append_basic(&var, DBUS_TYPE_BOOLEAN, &on) &&
             dbus_message_iter_close_container(&entry, &var) && dbus_message_iter_close_container(&dict, &entry);
    // The close stands before ok in the expression, so the array is closed even when filling the
    // entry failed.
    ok = dbus_message_iter_close_container(it, &dict) && ok;
    return ok ? 0 : -1;
}

static int register_profile(DBusConnection *conn)
{
    // As with the agent, the object must exist before the registration, since BlueZ may call
    // NewConnection as soon as it knows the path.
    if (register_profile_object(conn) != 0)
        return -1;
    DBusMessage *msg = dbus_message_new_method_call(BLUEZ_SERVICE, BLUEZ_MANAGER_PATH, "org.bluez.ProfileManager1",
                                                    "RegisterProfile");
    if (msg == NULL) {
        fprintf(stderr, "Failed to create D-Bus message\n");
        return -1;
    }
    DBusMessageIter it;
    dbus_message_iter_init_append(msg, &it);
    const char *path = BT_PROFILE_PATH, *uuid = BT_SPP_UUID;
    if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &path)) {
        fprintf(stderr, "Failed to append object path\n");
        dbus_message_unref(msg);
        return -1;
    }
    if (!dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &uuid)) {
        fprintf(stderr, "Failed to append UUID\n");
        dbus_message_unref(msg);
        return -1;
    }
    if (AppendAutoConnect(&it) != 0) {
        fprintf(stderr, "Failed to create D-Bus message\n");
        dbus_message_unref(msg);
        return -1;
    }
    DBusError err;
    dbus_error_init(&err);
    // CallAndWait drops msg itself, so unlike the append failures above this path has no unref.
    if (CallAndWait(conn, msg, &err) != 0) {
        fprintf(stderr, "RegisterProfile failed: %s\n", Text(err.message));
        dbus_error_free(&err);
        return -1;
    }
    return 0;
}

// ---- adapter ----------------------------------------------------------------------------

static int set_adapter_property(DBusConnection *conn, const char *name, int type, const void *value, int quiet)
{
    DBusMessage *msg =
        dbus_message_new_method_call(BLUEZ_SERVICE, BT_ADAPTER_PATH, DBUS_INTERFACE_PROPERTIES, "Set");
    if (msg == NULL) {
        fprintf(stderr, "Failed to create D-Bus message\n");
        return -1;
    }
    DBusMessageIter it, var;
    const char *iface = BLUEZ_ADAPTER_IFACE;
    // D-Bus type codes are ASCII characters, so the code itself makes the variant's signature:
    // DBUS_TYPE_BOOLEAN gives "b", DBUS_TYPE_UINT32 gives "u".
    char sig[2] = {(char)type, '\0'};
    dbus_message_iter_init_append(msg, &it);
    int ok = dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface) &&
             dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name) &&
             dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, sig, &var);
    // var is valid only after the container was opened, hence the test of ok first.
    ok = ok && dbus_message_iter_append_basic(&var, type, value) && dbus_message_iter_close_container(&it, &var);
    if (!ok) {
        fprintf(stderr, "Failed to create D-Bus message\n");
        dbus_message_unref(msg);
        return -1;
    }
    DBusError err;
    dbus_error_init(&err);
    if (CallAndWait(conn, msg, &err) != 0) {
        if (!quiet)
            fprintf(stderr, "D-Bus Set error: %s\n", Text(err.message));
        dbus_error_free(&err);
        return -1;
    }
    return 0;
}

// Visible under the serial number for as long as the unit runs.
static int BtAdapterSetup(DBusConnection *conn, const char *alias, int quiet)
{
    dbus_uint32_t never = 0;
    dbus_bool_t on = TRUE;
    // A timeout of 0 means no limit. It is set before Discoverable, so that visibility does not
    // start under a finite timeout. The first failure ends the attempt, and a retry begins again
    // with this property.
    if (set_adapter_property(conn, "DiscoverableTimeout", DBUS_TYPE_UINT32, &never, quiet) != 0)
        return -1;
    if (set_adapter_property(conn, "Discoverable", DBUS_TYPE_BOOLEAN, &on, quiet) != 0)
        return -1;
    return set_adapter_property(conn, "Alias", DBUS_TYPE_STRING, &alias, quiet);
}

// ---- service thread ----------------------------------------------------------------------

static DBusConnection *BtBusOpen(void)
{
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *conn = NULL;
    const char *addr = PlatDbusAddress();
    if (addr != NULL) {
        // A connection opened by address is not yet known to the bus: dbus_bus_register sends the
        // Hello and obtains the unique name, without which the bus routes no calls. The system bus
        // branch below gets this done by dbus_bus_get_private.
        conn = dbus_connection_open_private(addr, &err);
        if (conn != NULL && !dbus_bus_register(conn, &err)) {
            // A private connection has to be closed before its last reference goes. conn then
            // becomes NULL so that the shared error exit below reports and frees err.
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
            conn = NULL;
        }
    } else if (PlatIsHost()) {
        // A PC's own Bluetooth stays untouched: only a bus that was named.
        fprintf(stderr, "Connection Error: %s\n", "no D-Bus address given");
        return NULL;
    } else {
        conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    }
    if (conn == NULL) {
        fprintf(stderr, "Connection Error: %s\n", Text(err.message));
        dbus_error_free(&err);
        return NULL;
    }
    // libdbus by default ends the whole process when a bus connection is lost. With this off, a
    // lost bus only ends the loop in BtServiceThread.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    return conn;
}

static void BtBusClose(DBusConnection *conn)
{
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
}

void *BtServiceThread(void *)
{
    // Gives libdbus its locks before the first connection is made.
    dbus_threads_init_default();
    DBusConnection *conn = BtBusOpen();
    if (conn == NULL)
        return NULL;
    register_agent(conn);
    char sn[32];
    BtSerialNumber(sn, sizeof(sn));
    // Sockets arrive through the profile, so without it the thread has nothing to serve and ends.
    if (register_profile(conn) != 0) {
        fprintf(stderr, "SPP service registration failed.\n");
        BtBusClose(conn);
        return NULL;
    }
    // Set once the profile is registered; the adapter may still be missing and the unit not yet
    // visible at this point.
    SetBtInitState(true);
    printf("Waiting for incoming SPP connections...\n");
    // The adapter may come up later: tried now, then once a second.
    int tries = 1;
    int adapter_pending = BtAdapterSetup(conn, sn, 0) != 0;
    uint64_t next_try = PlatMonoMs() + 1000;
    // Agent and profile handlers run inside this call, on this thread. While the adapter is
    // pending it returns after at most 1000 ms without traffic, so that a retry can happen;
    // afterwards -1 lets it sleep until a message comes. It returns false once the connection is
    // lost.
    while (dbus_connection_read_write_dispatch(conn, adapter_pending ? 1000 : -1)) {
        // Traffic can make the dispatch return early, so the clock, not the number of rounds, sets
        // the pace of the retries.
        if (adapter_pending && PlatMonoMs() >= next_try) {
            // tries counts the attempt before the loop as 1, so the 59th retry makes it 60 and is
            // the last. That one is not quiet, so its error is printed, and pending is cleared
            // whatever its result, after which the loop waits without a timeout.
            int last = ++tries >= BT_ADAPTER_TRIES;
            adapter_pending = BtAdapterSetup(conn, sn, !last) != 0 && !last;
            // Counted from the end of the attempt, so one that ran into the 5 s bus timeout is
            // still followed by a full second for incoming calls.
            next_try = PlatMonoMs() + 1000;
        }
    }
    BtBusClose(conn);
    return NULL;
}
