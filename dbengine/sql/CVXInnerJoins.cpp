// Inner joins that need less of their inner rows than the general merge
// reads (TCVXAOJoin, see CVXJoinOperators.h).

#include "dbengine/sql/CVXJoinOperators.h"

namespace dbengine {

bool TCVXAOJoin::InnerRowsUnread(const TCVXAO& Inner, const TCVXIntegerArray& InnerFields) const {
    // A condition or filter on the pairs, or an inner filter tested on them, reads the inner row.
    if (FJoinType != ajtInner || FJoinCondition || FFilterExpr || FPairFilterTable) return false;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
        if (link.IsHidden) continue;
        // (An expression may read any column; a link to a stored table is not followed here.)
        if (link.IsExpression || link.Dataset) return false;
        // The join columns hold the driving key on every row of the run.
        if (link.AO == &Inner && !InnerFields.IsValueExists(i)) return false;
    }
    return true;
}

}  // namespace dbengine
