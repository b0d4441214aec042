// Stand-ins until their modules exist (a module that builds one removes it
// here): the NTRIP client stop.
#ifndef COMMON_INIT_PENDING_GNSS_H
#define COMMON_INIT_PENDING_GNSS_H

#include "protocol/software_protocol/ntripserver.h"

#endif
