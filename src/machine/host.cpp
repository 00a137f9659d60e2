#include "machine/host.h"

namespace {
const Host no_host; // every entry null: nothing reads, waits or listens
}

const Host *host = &no_host;
