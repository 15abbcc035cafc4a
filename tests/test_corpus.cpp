// SPDX-License-Identifier: BSD-3-Clause
// The fixed corpus (shapes around every vector width and block edge, failing
// pivots, non-finite values) against the reference loops, byte for byte.
#include "corpus.h"
#include "support.h"

namespace trisolve::test {
namespace {

TEST(Corpus, MatchesReferenceByteForByte)
{
    int mismatches = 0;
    for (const corpus::Case& c : corpus::cases()) {
        std::vector<unsigned char> got, want;
        corpus::run(solvers[c.function].fn, c, got);
        corpus::run(solvers[c.function].reference, c, want);
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << "differs from the reference: " << c.describe();
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace trisolve::test
