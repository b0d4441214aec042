// Write-behind buffers of the record streams.
#include "common/storage/storage.h"

RecordConfig RecUsr;
