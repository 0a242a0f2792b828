/*
 * Bridges the storage engine to the SQL parser: column defaults go through the expression parser,
 * and one call registers both handlers.
 */
#include "dbengine/sql/CVXSQLEngine.h"

#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXCursorConditions.h"
#include "dbengine/sql/CVXExpressions.h"

namespace dbengine {

bool TCVXSQLExpressionEngine::IsDefaultValueExpression(const TCVXVariant& DefaultValue) {
    // The qualifier picks the free function; unqualified, the name would find this method and
    // recurse.
    return dbengine::IsDefaultValueExpression(DefaultValue);
}

std::unique_ptr<ICVXExpression> TCVXSQLExpressionEngine::ParseDefaultValueExpression(const TCVXVariant& DefaultValue) {
    if (DefaultValue.IsNull() || !DefaultValue.IsStringDataType()) return nullptr;
    auto e = std::make_unique<TCVXExpression>();
    if (!e->ParseForDefaultValueExpression(DefaultValue.AsWideString())) return nullptr;
    return e;
}

void InstallSQLEngine() {
    // Static because only addresses are handed over; a repeated call passes the same objects
    // again.
    static TCVXSQLExpressionEngine engine;
    SetExpressionEngine(&engine);
    static TCVXCursorConditionParser conditions;
    SetCursorConditionParser(&conditions);
}

}  // namespace dbengine
