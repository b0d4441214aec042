/*
 * Models a modem's AT command port, its SIM and its data call, without touching any port itself.
 * The caller passes in bytes, events and the current time in milliseconds, and gets the text to
 * send appended to a string. SimModemInput collects command lines and Command answers them, while
 * SimModemManager, SimModemDrop and SimModemSetSim move the call and the SIM. Later events are
 * kept as absolute times in the model, where 0 means not planned; SimModemNextDeadline gives the
 * earliest, and nothing happens until the caller runs SimModemTime. There is no locking here, so
 * callers must take turns.
 */
#include "simlib/at_modem.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

const char *const g_SimModemOptionsHelp =
    "4G modem (on \"modem\" /dev/ttyUSB6 and \"modem2\" /dev/ttyUSB2; state in DIR/host/sim/modem):\n"
    "  --modem-no-sim         no SIM card\n"
    "  --modem-sim-pull S     the SIM is pulled S seconds after the start\n"
    "  --modem-silent         no answer at all\n"
    "  --modem-garbled        every reply line is noise\n"
    "  --modem-long-line      an over-long line before each reply; over-long ICCID and time text\n"
    "  --modem-lower          replies in lower case\n"
    "  --modem-csq N          signal quality (default 20; 99: unknown)\n"
    "  --modem-up-delay MS    the data call is up MS after \"/app/quectel-CM &\" (default 3000)\n"
    "  --modem-drop S         the call drops S seconds after it came up\n"
    "  --modem-answer-delay MS  each answer comes MS after its command (the echo at once)\n"
    "  --modem-ntp-time T     network time \"YYYY/MM/DD,hh:mm:ss\" (default: UTC now)\n"
    "  --modem-ntp-zone Z     its zone in quarter hours with a sign (default +00)\n"
    "  control: a line 'drop', 'sim-out' or 'sim-in' on a modem port's bridge (other lines there\n"
    "    reach the receiver as the modem's), or echo it > DIR/host/modem.ctl\n";

// Accepts a decimal number only if it fills the whole string, so null, "" and "12x" fail. A number
// too large for long is clamped by strtol and then fails the range check. On failure *out is left
// alone.
static bool Number(const char *v, long lo, long hi, long *out)
{
    char *end = nullptr;
    long n = v != nullptr ? strtol(v, &end, 10) : 0;
    if (v == nullptr || end == v || *end != '\0' || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

int SimModemOption(SimModemConfig *cfg, const std::string &name, const char *value, bool *used_value)
{
    *used_value = false;
    // Each entry names the field and the value it gets, because "--modem-no-sim" clears its field
    // while the others set theirs.
    static const struct {
        const char *name;
        bool SimModemConfig::*flag;
        bool value;
    } kFlags[] = {
        {"--modem-no-sim", &SimModemConfig::sim, false},     {"--modem-silent", &SimModemConfig::silent, true},
        {"--modem-garbled", &SimModemConfig::garbled, true}, {"--modem-long-line", &SimModemConfig::long_line, true},
        {"--modem-lower", &SimModemConfig::lower, true},
    };
    for (const auto &f : kFlags) {
        if (name == f.name) {
            cfg->*f.flag = f.value;
            return 0;
        }
    }
    static const struct {
        const char *name;
        int SimModemConfig::*field;
        long lo, hi;
    } kNumbers[] = {
        {"--modem-sim-pull", &SimModemConfig::sim_pull_s, 1, 86400},
        {"--modem-csq", &SimModemConfig::csq, 0, 99},
        {"--modem-up-delay", &SimModemConfig::up_delay_ms, 0, 600000},
        {"--modem-drop", &SimModemConfig::drop_s, 1, 86400},
        {"--modem-answer-delay", &SimModemConfig::answer_delay_ms, 0, 600000},
    };
    for (const auto &f : kNumbers) {
        if (name != f.name)
            continue;
        long n;
        // A bad value leaves both the setting and *used_value untouched; *used_value turns true
        // only when the value was taken.
        if (!Number(value, f.lo, f.hi, &n)) {
            fprintf(stderr, "devsim: %s: a number from %ld to %ld\n", f.name, f.lo, f.hi);
            return -1;
        }
        cfg->*f.field = (int)n;
        *used_value = true;
        return 0;
    }
    if (name == "--modem-ntp-time" || name == "--modem-ntp-zone") {
        int a[6];
        char sign;
        // The length is checked besides the fields, since sscanf also takes shorter numbers and
        // ignores what follows. "2024/05/06,07:08:09" has the 19 characters, and a zone such as
        // "+08" has 3: eight quarter hours, or two hours.
        bool ok = value != nullptr &&
                  (name == "--modem-ntp-time"
                       ? strlen(value) == 19 && sscanf(value, "%4d/%2d/%2d,%2d:%2d:%2d", a, a + 1, a + 2, a + 3, a + 4,
                                                       a + 5) == 6
                       : strlen(value) == 3 && sscanf(value, "%c%2d", &sign, a) == 2 && (sign == '+' || sign == '-'));
        if (!ok) {
            fprintf(stderr, "devsim: %s: YYYY/MM/DD,hh:mm:ss or a signed two-digit zone\n", name.c_str());
            return -1;
        }
        (name == "--modem-ntp-time" ? cfg->ntp_time : cfg->ntp_zone) = value;
        *used_value = true;
        return 0;
    }
    return 1;
}

void SimModemInit(SimModem *m, const SimModemConfig &cfg, uint64_t now_ms)
{
    *m = SimModem();
    m->cfg = cfg;
    m->sim = cfg.sim;
    m->start_ms = now_ms;
    // A pull is planned only if there is a SIM to pull. Started at 5000 with 30 seconds, it falls
    // due at 35000.
    if (cfg.sim && cfg.sim_pull_s > 0)
        m->pull_at = now_ms + (uint64_t)cfg.sim_pull_s * 1000;
}

// ---- replies ----

// One reply line as the modem frames it, in the fault modes' shape.
static std::string Reply(const SimModem *m, const std::string &text)
{
    std::string t = text;
    if (m->cfg.lower)
        for (char &c : t)
            c = (char)tolower((unsigned char)c);
    // Setting the top bit puts each byte in the range 0x80 to 0xff, so the noise never holds a CR
    // or LF and the framing stays whole. "OK" becomes 0xcf 0xf0: 0x4f with the bit set, then 0x4b
    // plus 37, which is 0x70, with the bit set.
    if (m->cfg.garbled)
        for (size_t i = 0; i < t.size(); i++)
            t[i] = (char)(0x80 | ((i * 37 + (unsigned char)t[i]) & 0x7f));
    return "\r\n" + t + "\r\n";
}

static void Answer(SimModem *m, const std::string &body, bool ok, std::string *out)
{
    // The over-long line goes out first and bypasses Reply, so the other fault modes do not change
    // it.
    if (m->cfg.long_line)
        *out += "\r\n" + std::string(3000, 'Q') + "\r\n";
    if (!body.empty())
        *out += Reply(m, body);
    *out += Reply(m, ok ? "OK" : "ERROR");
    if (!ok)
        m->errors++;
}

static std::string NtpText(const SimModem *m)
{
    std::string t = m->cfg.ntp_time;
    if (t.empty()) {
        time_t now = time(nullptr);
        struct tm tm;
        gmtime_r(&now, &tm);
        char buf[32];
        strftime(buf, sizeof(buf), "%Y/%m/%d,%H:%M:%S", &tm);
        t = buf;
    }
    // The zone is only appended as text and the time is not shifted by it: "2024/05/06,07:08:09"
    // and "+08" give +QNTP: 0,"2024/05/06,07:08:09+08".
    std::string s = "+QNTP: 0,\"" + t + m->cfg.ntp_zone + "\"";
    if (m->cfg.long_line)
        s += std::string(300, 'Z');
    return s;
}

// The quoted strings of an AT line, in order.
static int Quoted(const std::string &l, std::string q[], int max)
{
    // Stops at max strings or at a quote without a partner. Empty strings count, so "net","",""
    // gives 3.
    int n = 0;
    for (size_t at = 0; n < max;) {
        size_t a = l.find('"', at);
        if (a == std::string::npos)
            break;
        size_t b = l.find('"', a + 1);
        if (b == std::string::npos)
            break;
        q[n++] = l.substr(a + 1, b - a - 1);
        at = b + 1;
    }
    return n;
}

// Compares the whole command in any letter case, so even a trailing blank makes it unknown.
static bool Is(const std::string &cmd, const char *text)
{
    return strcasecmp(cmd.c_str(), text) == 0;
}

static bool Starts(const std::string &cmd, const char *text)
{
    return strncasecmp(cmd.c_str(), text, strlen(text)) == 0;
}

static void Command(SimModem *m, const std::string &cmd, uint64_t now_ms, std::string *out)
{
    // Commands take effect here at once, even with an answer delay or in silent mode; those hold
    // back only the text.
    m->commands++;
    if (Is(cmd, "AT") || Is(cmd, "AT+QSIMDET=1,0")) {
        Answer(m, "", true, out);
    } else if (Is(cmd, "ATE0") || Is(cmd, "ATE1")) {
        // The fourth character is the digit. This command's own echo is already in the reply, so
        // the change starts with the next character received.
        m->echo = cmd[3] == '1';
        Answer(m, "", true, out);
    } else if (Is(cmd, "AT+CPIN?")) {
        // Without a SIM the CME error replaces both the body and the final result, so it does not
        // go through Answer and is counted here.
        if (m->sim)
            Answer(m, "+CPIN: READY", true, out);
        else
            *out += Reply(m, "+CME ERROR: 10"), m->errors++;
    } else if (Is(cmd, "AT+CSQ")) {
        Answer(m, "+CSQ: " + std::to_string(m->cfg.csq) + ",99", true, out);
    } else if (Is(cmd, "AT+QCCID")) {
        if (m->sim)
            Answer(m, "+QCCID: " + (m->cfg.long_line ? std::string(200, '9') : m->cfg.iccid), true, out);
        else
            *out += Reply(m, "+CME ERROR: 10"), m->errors++;
    } else if (Is(cmd, "AT+QICSGP=1")) {
        // Only the exact command is the query; the longer form with a context type, matched by its
        // beginning below, sets the values.
        Answer(m, "+QICSGP: 1,\"" + m->apn + "\",\"" + m->user + "\",\"" + m->pwd + "\",3", true, out);
    } else if (Starts(cmd, "AT+QICSGP=1,1,")) {
        std::string q[3];
        bool ok = Quoted(cmd, q, 3) == 3;
        // All three strings must be there, otherwise the old settings stay and the answer is
        // ERROR.
        if (ok)
            m->apn = q[0], m->user = q[1], m->pwd = q[2];
        Answer(m, "", ok, out);
    } else if (Starts(cmd, "AT+QNTP=1,\"")) {
        m->ntp_asks++;
        // The OK comes now and the result a second later as an unsolicited line. Only one time is
        // kept, so requests at 4000 and 4600 give one result, at 5600.
        m->ntp_at = now_ms + 1000;
        Answer(m, "", true, out);
    } else {
        Answer(m, "", false, out);
    }
}

// Characters past this length are dropped, but the command still ends at its CR and its first 1024
// characters are run.
static const size_t kMaxLine = 1024;

void SimModemInput(SimModem *m, const char *data, size_t len, uint64_t now_ms, std::string *out)
{
    std::string reply;
    for (size_t i = 0; i < len; i++) {
        char c = data[i];
        if (c == '\n')
            continue; // a command ends at its CR; the line feed is not echoed
        // Echoed before the CR is looked at, so the CR comes back as well, and the echo is not
        // held up by the answer delay.
        if (m->echo)
            reply += c;
        if (c != '\r') {
            if (m->line.size() < kMaxLine)
                m->line += c;
            continue;
        }
        // The line lives in the model between calls, so a command may arrive in any number of
        // pieces. An empty one is ignored.
        std::string cmd = m->line;
        m->line.clear();
        if (cmd.empty())
            continue;
        if (m->cfg.answer_delay_ms == 0) {
            Command(m, cmd, now_ms, &reply);
            continue;
        }
        // The delay is the same for each answer, so the queue stays in time order as long as the
        // caller's clock does not go back. SimModemTime and SimModemNextDeadline rely on that.
        SimModemAnswer a = {now_ms + (uint64_t)m->cfg.answer_delay_ms, ""};
        Command(m, cmd, now_ms, &a.text);
        if (!m->cfg.silent)
            m->answers.push_back(a);
    }
    if (!m->cfg.silent)
        *out += reply;
}

// ---- the call ----

static void CallDown(SimModem *m, std::string *out)
{
    // Planned times are cleared even if the call is not up, so a drop during the up delay cancels
    // the start. After a drop the call stays down until the manager is started again or the SIM is
    // put back.
    m->up_at = 0;
    m->drop_at = 0;
    if (!m->call)
        return;
    m->call = false;
    m->changed = true;
    if (!m->cfg.silent)
        *out += Reply(m, "+QIURC: \"pdpdeact\",1");
}

static void CallUp(SimModem *m, uint64_t now_ms)
{
    m->up_at = 0;
    // A due time alone is not enough: the manager must be running and the SIM present at this
    // moment. Unlike CallDown, this sends no line.
    if (m->call || !m->manager || !m->sim)
        return;
    m->call = true;
    m->calls++;
    m->changed = true;
    if (m->cfg.drop_s > 0)
        m->drop_at = now_ms + (uint64_t)m->cfg.drop_s * 1000;
}

void SimModemManager(SimModem *m, bool running, uint64_t now_ms, std::string *out)
{
    m->manager = running;
    m->changed = true;
    if (!running) {
        CallDown(m, out);
        return;
    }
    // Starting the manager again while the delay runs begins it anew: with 3000 ms, starts at
    // 10000 and 12000 bring the call up at 15000. Without a SIM only the manager flag is kept, and
    // SimModemSetSim begins the delay once a card is in.
    if (m->sim && !m->call)
        m->up_at = now_ms + (uint64_t)m->cfg.up_delay_ms;
}

void SimModemDrop(SimModem *m, std::string *out)
{
    CallDown(m, out);
}

void SimModemSetSim(SimModem *m, bool present, uint64_t now_ms, std::string *out)
{
    // Nothing changes and no line is sent when the SIM is already in that state.
    if (present == m->sim)
        return;
    m->sim = present;
    m->changed = true;
    if (present) {
        if (m->manager && !m->call)
            m->up_at = now_ms + (uint64_t)m->cfg.up_delay_ms;
        return;
    }
    // A removal by hand also cancels the planned pull, so a card put back later is not taken out
    // by it.
    m->pull_at = 0;
    if (!m->cfg.silent)
        *out += Reply(m, "+CPIN: NOT READY");
    CallDown(m, out);
}

void SimModemTime(SimModem *m, uint64_t now_ms, std::string *out)
{
    // Comes first because removing the SIM clears up_at, so a call due at the same moment does not
    // come up.
    if (m->pull_at != 0 && now_ms >= m->pull_at)
        SimModemSetSim(m, false, now_ms, out);
    if (m->up_at != 0 && now_ms >= m->up_at)
        CallUp(m, now_ms);
    if (m->drop_at != 0 && now_ms >= m->drop_at)
        CallDown(m, out);
    size_t due = 0;
    // Stops at the first answer not yet due. Silent mode needs no check here, as SimModemInput
    // queues nothing then.
    while (due < m->answers.size() && now_ms >= m->answers[due].at)
        *out += m->answers[due++].text;
    m->answers.erase(m->answers.begin(), m->answers.begin() + (long)due);
    // Looked at after the call's own events, so the result matches the call state just settled:
    // the time if it is up, error 561 if it is down.
    if (m->ntp_at != 0 && now_ms >= m->ntp_at) {
        m->ntp_at = 0;
        if (!m->cfg.silent)
            *out += m->call ? Reply(m, NtpText(m)) : Reply(m, "+QNTP: 561");
    }
}

uint64_t SimModemNextDeadline(const SimModem *m)
{
    uint64_t next = 0;
    // The queue is in time order, so its front stands for all waiting answers. With up_at 13000,
    // ntp_at 11500 and the rest 0, the result is 11500; 0 means nothing is planned.
    uint64_t answer = m->answers.empty() ? 0 : m->answers.front().at;
    for (uint64_t t : {m->pull_at, m->up_at, m->drop_at, m->ntp_at, answer})
        if (t != 0 && (next == 0 || t < next))
            next = t;
    return next;
}

std::string SimModemStateText(const SimModem *m)
{
    std::string s;
    auto kv = [&s](const char *k, const std::string &v) { s += std::string(k) + "=" + v + "\n"; };
    kv("sim", m->sim ? "1" : "0");
    kv("manager", m->manager ? "1" : "0");
    kv("call", m->call ? "up" : "down");
    kv("calls", std::to_string(m->calls));
    kv("echo", m->echo ? "1" : "0");
    kv("apn", m->apn);
    kv("user", m->user);
    // Only whether a password is set is told, not the password itself.
    kv("password_set", m->pwd.empty() ? "0" : "1");
    kv("commands", std::to_string(m->commands));
    kv("errors", std::to_string(m->errors));
    kv("ntp_asks", std::to_string(m->ntp_asks));
    return s;
}
