/*
 * Defines the shared figure with its lock and redraw flag, and keeps the drawing mode in an atomic
 * integer.
 */
#include "tools/sqlite3/survey_types.h"

#include <atomic>

DrawPolygon g_DrawPolygon;
pthread_mutex_t draw_mutex = PTHREAD_MUTEX_INITIALIZER;
bool g_DrawAddNewPntFlag = false;

static std::atomic<int> g_MeasureDrawType{DRAW_TYPE_POINT};

void SetMeasureDrawType(MeasureDrawType type)
{
    g_MeasureDrawType.store(type);
}

MeasureDrawType GetMeasureDrawType(void)
{
    return (MeasureDrawType)g_MeasureDrawType.load();
}
