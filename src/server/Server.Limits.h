#pragma once

#include "platform/http/Http.Limits.h"

// The listener protections of the three server modules: the platform's defaults with what the
// settings file's [Http] section changes (MaxConnectionsPerAddress). The port takes them from the
// first module that opens it, so every module applies the same.
THttpLimits ServerHttpLimits();
