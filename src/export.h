// SPDX-License-Identifier: BSD-3-Clause
// The export side of TRISOLVE_API: included before the public header by the
// library's own sources, so that exactly the four entry points leave the
// shared object (everything else is hidden by -fvisibility=hidden).
#pragma once

#if defined(TRISOLVE_STATIC)
#  define TRISOLVE_API
#elif defined(_WIN32)
#  define TRISOLVE_API __declspec(dllexport)
#else
#  define TRISOLVE_API __attribute__((visibility("default")))
#endif

#include "trisolve.h"
