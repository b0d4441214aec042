// A stand-in of the maker's cloud correction service for the receiver's
// client: HTTP/1.1 on 127.0.0.1, POST "/DiffServer/" followed by one of four
// paths, headers "appid" and "version" checked, the body "data=" followed by
// standard Base64 of a JSON text (read raw, so '+' survives). Each answer is
// {"data": Base64 of {"errorcode": N, ...}}; the capability answer's inner
// "data" is the JSON text of the capabilities and the caster credentials,
// its quotes escaped once more or plain. Codes, credentials and faults are
// scripted, and every request is recorded. Wrong or missing headers get
// "errorcode" 120; a body that is not "data=" and Base64 of a JSON object
// gets 400, another method 405, another path 404. Answers end the
// connection. It runs in its own thread, waiting on poll.
#ifndef SIM_SIMLIB_CLOUD_SERVICE_H
#define SIM_SIMLIB_CLOUD_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "simlib/util.h" // SimBase64Encode, SimBase64Decode

enum SimCloudPath {
    SIM_CLOUD_IN_SERVICE = 0, // "in.service/dsk/" + serial number
    SIM_CLOUD_CAPABILITY,     // "kestgeo.core.reload.dsk/dsk/" + serial number
    SIM_CLOUD_GGA,            // "kestgeo.core.upload/gga/" + serial number
    SIM_CLOUD_TERMINATION,    // "kestgeo.core.notice/termination"
    SIM_CLOUD_PATHS
};

enum SimCloudFault {
    SIM_CLOUD_FAULT_NONE = 0,
    SIM_CLOUD_FAULT_HOLD,           // no answer, the connection held open
    SIM_CLOUD_FAULT_SLOW,           // the answer after slow_ms
    SIM_CLOUD_FAULT_HTTP500,        // "HTTP/1.1 500 Internal Server Error"
    SIM_CLOUD_FAULT_NOT_JSON,       // a body that is not JSON
    SIM_CLOUD_FAULT_BAD_BASE64,     // "data" that is not Base64
    SIM_CLOUD_FAULT_LONG_DATA,      // "data" longer than the client's limit (2,000 characters of valid Base64)
    SIM_CLOUD_FAULT_BAD_MEMBERS,    // a member of the wrong type, as bad_member chooses
    SIM_CLOUD_FAULT_REDIRECT_SAME,  // 302 to the same path with "/moved" in front, on this server (answered normally)
    SIM_CLOUD_FAULT_REDIRECT_OTHER, // 302 to a non-HTTP scheme ("ftp://127.0.0.1:PORT/moved/...", this server)
    SIM_CLOUD_FAULT_HUGE,           // an answer of 4 MiB
    SIM_CLOUD_FAULT_KINDS
};

// "none", "hold", "slow", "http500", "not-json", "bad-base64", "long-data",
// "bad-members", "redirect-same", "redirect-other", "huge"; the kind, or -1.
int SimCloudFaultByName(const std::string &name);
// "in-service", "capability", "gga", "termination"; the path, or -1.
int SimCloudPathByName(const std::string &name);
const char *SimCloudPathName(int path);

// Which member SIM_CLOUD_FAULT_BAD_MEMBERS spoils.
enum SimCloudBadMember {
    SIM_CLOUD_BAD_ERRORCODE = 0, // "errorcode" a string ("0"), on every path
    SIM_CLOUD_BAD_DATA,          // the answer's "data" a number, on every path
    SIM_CLOUD_BAD_INNER_DATA,    // the capability answer's inner "data" a number (others as usual)
    SIM_CLOUD_BAD_PORT,          // the credentials' "port" a string (others as usual)
    SIM_CLOUD_BAD_MEMBER_KINDS
};

// Credentials the capability answer hands out.
struct SimCloudAuth {
    bool present = true; // false: no "auth" member
    std::string host = "127.0.0.1";
    int port = 2101;
    std::string source = "MOUNT", user = "USER", password = "PASS";
};

struct SimCloudConfig {
    int port = 0; // 0: any free port
    std::string appid = "5093827164023";
    std::string version = "4.0.2.0";
    int in_service_code = 0;
    int capability_code = 0;
    int account_state = 0;
    long long expire_time = 1798761600;
    std::string cap_name = "RTK";
    SimCloudAuth auth;
    bool escaped_inner = true; // inner text with its quotes escaped once more; false: plain
    int gga_code = 0;
    int termination_code = 0;
    int fault = SIM_CLOUD_FAULT_NONE;
    int fault_path = -1;    // the one path the fault applies to (-1: every path)
    unsigned slow_ms = 3000; // of SIM_CLOUD_FAULT_SLOW
    int bad_member = SIM_CLOUD_BAD_ERRORCODE; // of SIM_CLOUD_FAULT_BAD_MEMBERS
    // When set, one line per request is appended to "<record_dir>/cloud.log"
    // (time, path, codes; never the password).
    std::string record_dir;
};

// One request as the record keeps it.
struct SimCloudRequest {
    uint64_t ms = 0;        // SimNowMs when its body was complete
    int path = -1;          // SimCloudPath; -1: none of the four
    std::string method;     // "POST", ...
    std::string target;     // the request target as sent ("/DiffServer/...")
    std::string appid;      // header values; "" when missing
    std::string version;
    bool headers_ok = false; // both present and as configured
    std::string body;        // raw bytes of the body
    bool body_ok = false;    // "data=" and strict standard Base64 of valid JSON
    std::string json;        // the decoded JSON text, byte for byte ("" when not decodable)
    int status = 0;          // HTTP status answered (0: none)
    int errorcode = 0;       // the "errorcode" answered, when status is 200
};

struct SimCloud;

// Starts the service's thread. NULL, with a message on standard error, when
// it cannot listen.
SimCloud *SimCloudStart(const SimCloudConfig &cfg);
void SimCloudStop(SimCloud *c);
int SimCloudPort(const SimCloud *c);
// Replaces the scripted codes, credentials and faults while it runs (port
// and record_dir are kept).
void SimCloudSet(SimCloud *c, const SimCloudConfig &cfg);
std::vector<SimCloudRequest> SimCloudRequests(SimCloud *c);

// A "--cloud-..." option of "devsim run" (see SimRadioOption): "--cloud
// PORT", "--cloud-codes INSERVICE,CAPABILITY,STATE[,GGA,TERMINATION]",
// "--cloud-auth HOST:PORT:SOURCE:USER:PASS" (or "none"), "--cloud-fault
// KIND[:PATH]", "--cloud-inner escaped|plain".
int SimCloudOption(SimCloudConfig *cfg, const std::string &name, const char *value, bool *used_value);
extern const char *const g_SimCloudOptionsHelp;

#endif
