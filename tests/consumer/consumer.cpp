// SPDX-License-Identifier: BSD-3-Clause
// A user's C++ program built against an installed trisolve: the header's
// declarations have C linkage and link against the installed library.
#include <trisolve.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main()
{
    // U = [4 1; 0 2] row-major, two right-hand sides: U·x = b for x = (1, 2), (0.5, -1).
    const std::vector<double> upper = {4, 1, 0, 2};
    std::vector<double> x = {6, 4, 1, -2};
    std::int32_t status = 7;
    back_substitution_rm(upper.data(), x.data(), 2, 2, 0, &status);
    if (status != TRISOLVE_SUCCESS || x != std::vector<double>{1, 2, 0.5, -1}) {
        std::fprintf(stderr, "FAIL: back_substitution_rm from C++\n");
        return 1;
    }
    std::printf("trisolve from C++: ok\n");
    return 0;
}
