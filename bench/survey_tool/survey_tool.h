// survey_tool: runs the on-device survey code from a shell, for people and
// reviewers. Each subcommand is a function of its own file, listed in the
// table of survey_tool.cpp; it reads its lines from standard input and
// writes its results to standard output.
#ifndef BENCH_SURVEY_TOOL_SURVEY_TOOL_H
#define BENCH_SURVEY_TOOL_SURVEY_TOOL_H

#include <stdio.h>

#include <map>
#include <string>

// argv[0] is the subcommand's name; the exit status.
typedef int (*SurveyToolFn)(int argc, char **argv);

// Sizes of the log files ("/userdata/log/") now, and the lines written to
// them since such a mark, each printed as "log: <line>".
std::map<std::string, long> SurveyToolLogMark(void);
void SurveyToolPrintLogSince(const std::map<std::string, long> &mark, FILE *out);
// Reads the numbers of one input line into v[0 .. n-1]; 0, or -1 when the
// line holds fewer (an error is printed with its number).
int SurveyToolReadLine(const char *line, int lineno, double *v, int n);

int SurveyGeodetic(int argc, char **argv);
int SurveyCompensate(int argc, char **argv);
int SurveyPlane(int argc, char **argv);
int SurveyMeasure(int argc, char **argv);
// Opens "/userdata/ftp/project/TASK/TASK.db" as the receiver does; 0 or -1
// (printed).
int SurveyToolOpenTask(const char *task);
// The same for argv[1] once argv holds words words after the subcommand's
// name: 0, 2 (usage printed) or 1 (the task did not open).
int SurveyToolStartTask(int argc, char **argv, int words, const char *usage);
int SurveyConfirm(int argc, char **argv);
int SurveyPoints(int argc, char **argv);
int SurveyDeletePoint(int argc, char **argv);

#endif
