#!/usr/bin/env python3
"""Writes the CTest entries of one GoogleTest binary.

A suite whose cases start receivers or simulators runs one case per
process: each gets its own processes, ports and time limit, and cases run
side by side. Every other suite runs whole in one process, which saves
the sanitizer start-up of each case; its cases start from the state of a
fresh process anyway (the fixtures reset every module).

usage: ctest_entries.py BINARY OUT PROCESS_FILES_LIST [ARGS...]
PROCESS_FILES_LIST names, a line each, the sources whose suites run a case
per process; ARGS go to the binary in every entry.
"""
import json
import os
import subprocess
import sys
import tempfile

CASE_TIMEOUT = 120
# A suite's cases run one after the other.
SUITE_TIMEOUT = 600
# Without earlier timings CTest starts the dearest entries first: the cases
# with receivers and simulators take seconds each, a suite about a tenth of
# a second a case.
CASE_COST = 10.0
SUITE_CASE_COST = 0.1


def bracket(s):
    # A CMake bracket argument that no name can end early.
    eq = "="
    while "]" + eq + "]" in s:
        eq += "="
    return "[" + eq + "[" + s + "]" + eq + "]"


def list_tests(binary):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "list.json")
        subprocess.run([binary, "--gtest_list_tests", "--gtest_output=json:" + out],
                       check=True, stdout=subprocess.DEVNULL)
        with open(out, encoding="utf-8") as f:
            return json.load(f)["testsuites"]


def entry(name, binary, gtest_filter, args, timeout, cost, skip):
    cmd = " ".join(bracket(a) for a in [binary, "--gtest_filter=" + gtest_filter] + args)
    lines = ["add_test(%s %s)" % (bracket(name), cmd),
             "set_tests_properties(%s PROPERTIES TIMEOUT %d COST %.1f" % (bracket(name), timeout, cost)]
    # Only a single case may say it was skipped: a suite with one skipped
    # case and one failed must not pass as skipped.
    if skip:
        lines[-1] += " SKIP_REGULAR_EXPRESSION %s" % bracket(r"\[  SKIPPED \]")
    lines[-1] += ")"
    return lines


def main():
    binary, out, process_list = sys.argv[1:4]
    args = sys.argv[4:]
    with open(process_list, encoding="utf-8") as f:
        process_files = {os.path.realpath(l.strip()) for l in f if l.strip()}
    lines = []
    for suite in list_tests(binary):
        cases = suite["testsuite"]
        if any(os.path.realpath(c["file"]) in process_files for c in cases):
            for c in cases:
                name = suite["name"] + "." + c["name"]
                lines += entry(name, binary, name, args, CASE_TIMEOUT, CASE_COST, True)
        else:
            lines += entry(suite["name"], binary, suite["name"] + ".*", args, SUITE_TIMEOUT,
                           SUITE_CASE_COST * len(cases), False)
    tmp = out + ".new"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
