#pragma once
// The constraint manager of one table: primary-key, unique, NOT NULL and
// CHECK constraints (foreign keys are not supported), tied to the table's
// fields and indexes by object id, and the check of a record against them
// before it is stored.
//
// CheckConstraints visits the constraints in definition order and stops at
// the first violation; a violation raises its error, or makes the check
// answer False when the caller asked not to raise. Metadata that no longer
// fits the table (a constraint naming a field that is gone, a kind the engine
// does not know) always raises.
//
// Unnamed NOT NULL and CHECK constraints are named "$C_NotNull$table$column"
// and "$C_Check$table$column"; a name another constraint already has gets a
// random number from 0 to 65534 appended, the base name shortened so that the
// whole stays within 255 characters. A primary-key or unique constraint made
// from an index is named "C_PK" or "C_Unique" followed by "$" and each column.
//
// Ownership: the manager owns its definitions; the table object owns the manager.

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/storage/CVXMetadata.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

class TCVXTableData;

class TCVXBaseConstraintManager {
public:
    explicit TCVXBaseConstraintManager(TCVXTableData& TableData);
    virtual ~TCVXBaseConstraintManager();
    TCVXBaseConstraintManager(const TCVXBaseConstraintManager&) = delete;
    TCVXBaseConstraintManager& operator=(const TCVXBaseConstraintManager&) = delete;

    void LoadMetadata(rtl::TStream& Stream);
    void SaveMetadata(rtl::TStream& Stream) const;

    // Fills the object ids of the index and columns (primary key: 30325 /
    // 30331; unique: 30326 / 30332) or of the column (NOT NULL, CHECK: 30027)
    // from their names; another kind raises 30037.
    void LinkObjectId(TCVXConstraintDef& ConstraintDef);
    void LinkObjectIds();
    // Names every unnamed constraint (another kind without a name: 30038).
    void FillConstraintAutoNames();
    // A primary-key constraint for a primary index, a unique one for a unique
    // index (nullptr for another), with a new object id, linked.
    TCVXConstraintDef* AddConstraintFromIndex(const TCVXIndexDef& IndexDef);
    // Deletes the first primary-key or unique constraint resting on the index.
    void DeleteConstraintForIndexID(std::int32_t IndexObjectID);

    // True when NewRecordBuffer violates no constraint. Primary-key and unique
    // constraints are checked only with CheckUniqueIndexes (an update also
    // passes the old record).
    bool CheckConstraints(std::int32_t SessionID, const std::uint8_t* NewRecordBuffer,
                          const std::uint8_t* OldRecordBuffer, bool ToInsert, const TCVXPageItemID& CurrentRecordID,
                          bool RaiseException, bool CheckUniqueIndexes);

    TCVXConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }
    // The source of name suffixes (0..65534); tests make it predictable.
    void SetRandomSource(std::function<std::int32_t()> Source) { FRandom = std::move(Source); }

private:
    bool NameTaken(const rtl::AnsiString& Name, const TCVXConstraintDef& Self) const;

    TCVXTableData& FTableData;
    std::unique_ptr<TCVXConstraintDefs> FConstraintDefs;
    std::function<std::int32_t()> FRandom;
};

}  // namespace dbengine
