// Stand-ins until their modules exist; a module that builds one removes it here.
#include "common/init/pending_gnss.h"

