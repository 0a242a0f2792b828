#pragma once
// What the table and database objects need of a page store: the changes one
// session made, applied to the store or thrown away. The page manager of each
// storage engine provides it; the engine core never touches pages itself.

#include <cstdint>

namespace dbengine {

class ICVXSessionChanges {
public:
    virtual ~ICVXSessionChanges() = default;
    virtual void ApplyChanges(std::int32_t SessionID) = 0;
    virtual void CancelChanges(std::int32_t SessionID) = 0;
};

}  // namespace dbengine
