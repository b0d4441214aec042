/*
 * Measures the first on phase that begins with a visible rise, and the off phase after it.
 */
#include "support/blink_pattern.h"

std::string Pattern(const std::string &levels)
{
    // Empty input also gives "on".
    if (levels.find('0') == std::string::npos)
        return "on";
    if (levels.find('1') == std::string::npos)
        return "off";
    size_t rise = levels.find("01");
    size_t fall = rise == std::string::npos ? rise : levels.find('0', rise + 1);
    size_t next = fall == std::string::npos ? fall : levels.find('1', fall);
    if (next == std::string::npos)
        return "?";
    // "0110001" has rise 0, fall 3 and next 6, giving "200/300".
    return std::to_string((fall - rise - 1) * 100) + "/" + std::to_string((next - fall) * 100);
}
