// Task databases for the tests, built with the sqlite3 shell from the tables
// and columns the receiver reads and writes (the controller's own schema is
// not available), and the fixture that opens them.
#ifndef TESTS_TOOLS_SQLITE3_TASK_DB_H
#define TESTS_TOOLS_SQLITE3_TASK_DB_H

#include <string>
#include <vector>

#include "support/test_root.h"

struct sqlite3;

// The 74 FEATURE_POINT columns in insert order.
extern const char *const kFeaturePointColumns[74];

typedef enum {
    SCHEMA_INTEGER_KEY,    // ID INTEGER PRIMARY KEY in every table
    SCHEMA_PLAIN_ID,       // a plain ID column, FEATURE_POINT without MEASURE_METHOD
} TaskSchema;

// CREATE TABLE statements of the six tables.
std::string TaskSchemaSql(TaskSchema schema);

class TaskDbTest : public TestRoot {
protected:
    void SetUp() override;
    void TearDown() override;
    // "/userdata/ftp/project/T1/TASK.db" made with the schema (and extra SQL).
    void MakeTask(TaskSchema schema, const std::string &extra_sql = "");
    // Runs SQL through the sqlite3 shell on the task file; its output.
    std::string Shell(const std::string &args_or_sql, bool json = false);
    sqlite3 *Open();
    static const char kTask[];
    std::string db_;   // real path of the task file
};

#endif
