// What a line's levels, sampled once per 100 ms engine step, show.
#ifndef TESTS_SUPPORT_BLINK_PATTERN_H
#define TESTS_SUPPORT_BLINK_PATTERN_H

#include <string>

// "on", "off", "<on ms>/<off ms>" of the first whole cycle, or "?".
std::string Pattern(const std::string &levels);

#endif
