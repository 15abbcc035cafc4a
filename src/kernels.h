// SPDX-License-Identifier: BSD-3-Clause
// The solving work of each direction, after the frame has run the pivot
// tests: apply the first `count` pivots, in the direction's order, to
// nrhs >= 1 right-hand sides. Unit selects the path without divisions, so
// the flag is never looked at inside the loops.
//
//   forward_pivots: pivots 0 .. count-1. Rows 0 .. count-1 end final; rows
//                   count .. n-1 hold b less those pivots' contributions.
//   back_pivots:    rows n-1 down to n-count end final; the rows above are
//                   not touched.
//
// Each element receives exactly the operations of the reference loops, in
// the same order.
#pragma once

#include "back.h"
#include "forward.h"
