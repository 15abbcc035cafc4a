/* A user's C program built against an installed trisolve: it compiles with
 * the installed header under strict C99, links the installed library, and
 * solves one lower and one upper system in both storage orders, plus one
 * failed pivot. The numbers are small integers, so every result is exact.
 * TRISOLVE_EXPECTED_VERSION is the version the package manager reported. */
#include <stdio.h>
#include <string.h>

#include <trisolve.h>

static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    /* L = [2 0 0; 1 4 0; 3 -2 1]; the other triangle holds 99 and is never read. */
    const double lower_rm[9] = {2, 99, 99, 1, 4, 99, 3, -2, 1};
    const double lower_cm[9] = {2, 1, 3, 99, 4, -2, 99, 99, 1};
    /* U = Lᵀ. */
    const double upper_rm[9] = {2, 1, 3, 99, 4, -2, 99, 99, 1};
    const double upper_cm[9] = {2, 99, 99, 1, 4, 99, 3, -2, 1};
    /* Two right-hand sides, one after the other. */
    const double b_lower[6] = {2, 5, 2, 4, 9, 9};      /* L·x = b for x = (1, 1, 1), (2, 1.75, 6.5) */
    const double b_upper[6] = {6, 2, 1, 14.75, 5, 3};  /* U·x = b for x = (1, 1, 1), (1.5, 2.75, 3) */
    const double x_lower[6] = {1, 1, 1, 2, 1.75, 6.5};
    const double x_upper[6] = {1, 1, 1, 1.5, 2.75, 3};
    const double singular_rm[4] = {1, 0, 5, 0};
    double x[6];
    int32_t status;
    char version[32];

    snprintf(version, sizeof version, "%d.%d.%d", TRISOLVE_VERSION_MAJOR, TRISOLVE_VERSION_MINOR,
             TRISOLVE_VERSION_PATCH);
    expect(strcmp(version, TRISOLVE_EXPECTED_VERSION) == 0, "header version macros");

    memcpy(x, b_lower, sizeof x);
    forward_elimination_rm(lower_rm, x, 3, 2, 0, &status);
    expect(status == TRISOLVE_SUCCESS && memcmp(x, x_lower, sizeof x) == 0, "forward_elimination_rm");
    memcpy(x, b_lower, sizeof x);
    forward_elimination_cm(lower_cm, x, 3, 2, 0, &status);
    expect(status == TRISOLVE_SUCCESS && memcmp(x, x_lower, sizeof x) == 0, "forward_elimination_cm");
    memcpy(x, b_upper, sizeof x);
    back_substitution_rm(upper_rm, x, 3, 2, 0, &status);
    expect(status == TRISOLVE_SUCCESS && memcmp(x, x_upper, sizeof x) == 0, "back_substitution_rm");
    memcpy(x, b_upper, sizeof x);
    back_substitution_cm(upper_cm, x, 3, 2, 0, &status);
    expect(status == TRISOLVE_SUCCESS && memcmp(x, x_upper, sizeof x) == 0, "back_substitution_cm");

    /* Forward elimination stops at the zero pivot of row 1: row 0 solved,
     * row 1 reduced but not divided. */
    x[0] = 3;
    x[1] = 7;
    forward_elimination_rm(singular_rm, x, 2, 1, 0, &status);
    expect(status == TRISOLVE_PIVOT_FAILED && x[0] == 3 && x[1] == -8, "failed pivot");

    if (failures != 0)
        return 1;
    printf("trisolve %s from C: ok\n", version);
    return 0;
}
