// Map pages by number: every page number of several geometries (even and odd
// extent sizes, small and large pages) against the definition — a page is a
// map page when it starts a PFS span or an EAM span, or follows a page that
// starts both.
#include <gtest/gtest.h>

#include "dbengine/disk/CVXDiskFormat.h"

namespace {

using namespace dbengine;

bool ByDefinition(const TCVXMapGeometry& G, std::int64_t P) {
    auto starts = [](std::int64_t N, std::int64_t Span) { return N % Span == 0; };
    return starts(P, G.PFSPagesAddressed) || starts(P, G.EAMPagesAddressed) ||
           (starts(P - 1, G.PFSPagesAddressed) && starts(P - 1, G.EAMPagesAddressed));
}

TEST(CVXMapGeometry, SystemPagesAgreeWithTheDefinitionForEveryGeometry) {
    struct TCase {
        std::int64_t PageSize, Extent;
    };
    for (const TCase c : {TCase{4096, 8}, TCase{4096, 1}, TCase{4096, 3}, TCase{1024, 2}, TCase{512, 7},
                          TCase{65536, 16}, TCase{128, 5}}) {
        const TCVXMapGeometry g(c.PageSize, c.Extent);
        int systemPages = 0;
        const std::int64_t last = 3 * g.EAMPagesAddressed + 5;
        for (std::int64_t p = -3; p <= last; ++p) {
            ASSERT_EQ(g.IsSystemPage(p), ByDefinition(g, p)) << c.PageSize << "/" << c.Extent << " page " << p;
            systemPages += g.IsSystemPage(p);
        }
        EXPECT_GT(systemPages, 3) << c.PageSize << "/" << c.Extent;
    }
}

}  // namespace
