// The task database of a task folder, opened as the receiver opens it.
#include <stdio.h>
#include <string>

#include "platform/platform.h"
#include "survey_tool/survey_tool.h"
#include "tools/sqlite3/sql.h"

// The log folder is made before the database is opened, so a caller that prints the log has one to
// read.
int SurveyToolOpenTask(const char *task)
{
    PlatMkdirs("/userdata/log", 0700);
    std::string path = std::string(SQL_PROJECT_FOLDER "/") + task + "/" SQL_TASK_FILE;
    if (sql_open(path.c_str()) == nullptr) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return -1;
    }
    return 0;
}

// words leaves out the subcommand's name: 2 needs argc of at least 3. Extra words are accepted,
// and SurveyConfirm passes argc 0 to force the usage text.
int SurveyToolStartTask(int argc, char **argv, int words, const char *usage)
{
    if (argc < words + 1) {
        fprintf(stderr, "%s\n", usage);
        return 2;
    }
    return SurveyToolOpenTask(argv[1]) == 0 ? 0 : 1;
}
