/*
 * Defines the shared empty host table, whose entries all stay null.
 */
#include "machine/host.h"

const Host host_none;
