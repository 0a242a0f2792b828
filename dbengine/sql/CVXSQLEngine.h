#pragma once
// The SQL engine's side of the interfaces the storage engine declares: the
// expression engine behind column default values, and the conditions of the
// local cursors (dataset filter texts, Locate, the any-record test). The program calls InstallSQLEngine once
// at start-up; until then the storage engine runs with its null engine.

#include <memory>

#include "dbengine/storage/CVXMetadata.h"

namespace dbengine {

class TCVXSQLExpressionEngine : public ICVXExpressionEngine {
public:
    bool IsDefaultValueExpression(const TCVXVariant& DefaultValue) override;
    // The parsed default, or nullptr when the text is no single value expression.
    std::unique_ptr<ICVXExpression> ParseDefaultValueExpression(const TCVXVariant& DefaultValue) override;
};

// Installs the SQL expression engine and the cursor conditions into the
// storage engine (idempotent).
void InstallSQLEngine();

}  // namespace dbengine
