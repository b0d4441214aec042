/*
 * Keeps the last known state of the simulated unit's outputs and power model and renders it as one
 * line of text. SimPanelOutput turns a recorded write to the beeper or a GPIO value into a
 * transition of a SimBlink, and SimPanelPower replaces the power map. SimPanelLine reads both and
 * picks its LEDs by the board entry of that map. SimBlinkText judges blinking from the stored
 * times, and the earliest moment at which such a judgement lapses goes back through recheck.
 */
#include "simlib/panel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#define BLINK_SLACK_MS 150 // a period this much longer than the pattern's ends it

void SimBlinkSet(SimBlink *b, int level, uint64_t ms)
{
    // Writes that repeat the level are dropped, so neighbouring entries of t have opposite levels;
    // SimBlinkText relies on that to tell on times from off times.
    if (level == b->level)
        return;
    b->level = level;
    memmove(b->t, b->t + 1, sizeof(b->t) - sizeof(b->t[0]));
    b->t[4] = ms;
    if (b->count < 5)
        b->count++;
}

// The blink engine counts in 100 ms steps; half of that hides the jitter.
static uint64_t Round50(uint64_t ms)
{
    return (ms + 25) / 50 * 50;
}

// Allows 60 ms plus a tenth of the longer time: 500 and 600 differ by 100, within 120, and count
// as equal.
static bool Near(uint64_t a, uint64_t b)
{
    uint64_t d = a > b ? a - b : b - a;
    return d <= 60 + (a > b ? a : b) / 10;
}

std::string SimBlinkText(const SimBlink &b, uint64_t now, uint64_t *recheck)
{
    *recheck = 0;
    const char *steady = b.level == 1 ? "on" : "off";
    if (b.count < 5)
        return steady;
    // p4 ended at the latest transition, at the level before it.
    uint64_t p1 = b.t[1] - b.t[0], p2 = b.t[2] - b.t[1], p3 = b.t[3] - b.t[2], p4 = b.t[4] - b.t[3];
    // With transitions at 0, 500, 1000, 1500 and 2000, until is 2000 + 500 + 150 = 2650; from 2651
    // the text is steady, hence the + 1 in recheck.
    uint64_t longest = p3 > p4 ? p3 : p4;
    uint64_t until = b.t[4] + longest + BLINK_SLACK_MS;
    if (!Near(p4, p2) || !Near(p3, p1) || now > until)
        return steady;
    *recheck = until + 1;
    // A high level now means that p4, the period before the latest transition, was low, so the on
    // time is p3.
    uint64_t on = b.level == 1 ? p3 : p4, off = b.level == 1 ? p4 : p3;
    return "blink " + std::to_string(Round50(on)) + "/" + std::to_string(Round50(off));
}

void SimPanelOutput(SimPanel *p, const std::string &line)
{
    unsigned long long ms;
    char path[128];
    int used = 0;
    // The result of 2 does not count %n, so used is tested too; the width of 127 leaves room for
    // the terminator in path.
    if (sscanf(line.c_str(), "%llu %127s %n", &ms, path, &used) != 2 || used == 0)
        return;
    const char *text = line.c_str() + used;
    int level = text[0] == '1' ? 1 : text[0] == '0' ? 0 : -1;
    if (level < 0)
        return;
    int gpio;
    char attr[16];
    if (strcmp(path, "/sys/class/pwm/pwmchip1/pwm0/enable") == 0)
        SimBlinkSet(&p->beep, level, ms);
    else if (sscanf(path, "/sys/class/gpio/gpio%d/%15s", &gpio, attr) == 2 && strcmp(attr, "value") == 0)
        SimBlinkSet(&p->lines[gpio], level, ms);
}

void SimPanelPower(SimPanel *p, const std::string &text)
{
    p->power.clear();
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        size_t eq = l.find('=');
        if (eq != std::string::npos)
            p->power[l.substr(0, eq)] = l.substr(eq + 1);
    }
}

struct Render {
    const SimPanel *p;
    uint64_t now;
    uint64_t recheck;
};

static std::string Text(Render *r, const SimBlink &b)
{
    uint64_t again;
    std::string t = SimBlinkText(b, r->now, &again);
    // Keeps the earliest nonzero time of the outputs rendered so far; 0 means that none expires.
    if (again != 0 && (r->recheck == 0 || again < r->recheck))
        r->recheck = again;
    return t;
}

static std::string Line(Render *r, int gpio)
{
    auto it = r->p->lines.find(gpio);
    return it == r->p->lines.end() ? std::string("off") : Text(r, it->second);
}

// A two-colour LED: green, red, or both (orange).
static std::string TwoColour(Render *r, int green_line, int red_line)
{
    std::string g = Line(r, green_line), red = Line(r, red_line);
    // Compares texts, so two lines that blink with the same rounded times become one orange blink.
    if (g == red)
        return g == "off" ? "off" : "orange " + g;
    if (red == "off")
        return "green " + g;
    if (g == "off")
        return "red " + red;
    return "green " + g + " red " + red;
}

static std::string Power(const SimPanel *p, const char *key)
{
    auto it = p->power.find(key);
    return it == p->power.end() ? "?" : it->second;
}

std::string SimPanelLine(const SimPanel &p, uint64_t now, uint64_t *recheck)
{
    Render r = {&p, now, 0};
    std::string board = Power(&p, "board"), s;
    if (board == "VKP47_BOARD")
        s = "PWR " + Line(&r, 77) + "  BAT " + Line(&r, 69) + "  DL " + Line(&r, 76) + "  SAT " + Line(&r, 86) +
            "  RTK " + Line(&r, 87) + "  ";
    else if (board == "VKP52_BOARD")
        s = "L " + TwoColour(&r, 87, 86) + "  R " + TwoColour(&r, 69, 76) + "  ";
    s += "beep " + Text(&r, p.beep);
    if (p.power.empty()) {
        s += " | no power model";
    } else {
        std::string gauge = Power(&p, "fuel_gauge");
        s += " | unit " + Power(&p, "unit") + ", " +
             (gauge == "ok" ? Power(&p, "capacity") + " %" : "gauge " + gauge) + ", " + Power(&p, "supply") +
             " " + Power(&p, "mV") + " mV, USB " + Power(&p, "usb") + ", " + Power(&p, "charger") + " " +
             Power(&p, "current_mA") + " mA state " + Power(&p, "charge_state") + ", " +
             Power(&p, "temperature") + ", 5V out " + (Power(&p, "out_5v") == "1" ? "on" : "off") + ", line80 " +
             Power(&p, "line80");
    }
    *recheck = r.recheck;
    return s;
}
