/*
 * Ties the constraints of one table to its fields and indexes and judges a record buffer against
 * them. Definitions come from a metadata stream or are built from an index; linking then turns the
 * names they carry into object ids. CheckConstraints works from those ids alone, so a definition
 * has to be linked before a record is checked. All methods share the one definition list, and
 * automatic naming searches it for clashes. Duplicate detection is left to the table data object,
 * while null and range tests are done here on the raw buffer.
 */
#include "dbengine/core/CVXConstraintManager.h"

#include <random>
#include <string>

#include "dbengine/core/CVXDatabaseData.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

std::string Text(const rtl::AnsiString& Ansi) { return rtl::U8(rtl::AnsiToUnicode(Ansi)); }

// Base and suffix within the longest name, the suffix kept whole.
rtl::AnsiString NameWithSuffix(const rtl::AnsiString& Base, const std::string& Suffix) {
    // With a limit of 255, a five-digit suffix leaves room for 250 characters of the base. The
    // inner minimum keeps the unsigned subtraction from wrapping round when a suffix is longer
    // than the limit.
    const std::size_t room = kShortStringMax - std::min(Suffix.size(), kShortStringMax);
    return Base.substr(0, room) + Suffix;
}

// A typed comparison of a field's raw data with a bound.
TCVXCompareResult CompareFieldWithBound(const TCVXFieldDef& Field, const std::uint8_t* FieldData,
                                        const TCVXVariant& Bound) {
    return CompareValues(FieldData, Bound.pData(), Field.BaseFieldType, Bound.DataType(), false, false, -1, false,
                         1024, -1, Bound.DataSize());
}

}  // namespace

TCVXBaseConstraintManager::TCVXBaseConstraintManager(TCVXTableData& TableData)
    : FTableData(TableData), FConstraintDefs(std::make_unique<TCVXConstraintDefs>()) {
    // Seeded on first use: most tables never draw a number, and seeding costs
    // a system call on every table opened.
    FRandom = [engine = std::shared_ptr<std::mt19937>()]() mutable {
        // The engine sits behind a shared pointer, so copies of the function made after the first
        // draw go on with the same sequence instead of repeating it.
        if (!engine) engine = std::make_shared<std::mt19937>(std::random_device{}());
        // The remainder is taken while the number is still unsigned, so the cast cannot give a
        // negative suffix; a draw of 65535 becomes 0.
        return static_cast<std::int32_t>((*engine)() % 65535);
    };
}

TCVXBaseConstraintManager::~TCVXBaseConstraintManager() = default;

// Reads the definitions only. Resolving their names to object ids is a separate step,
// LinkObjectIds, which needs the table's fields and indexes to be in place.
void TCVXBaseConstraintManager::LoadMetadata(rtl::TStream& Stream) { FConstraintDefs->LoadFromStream(Stream); }

void TCVXBaseConstraintManager::SaveMetadata(rtl::TStream& Stream) const { FConstraintDefs->SaveToStream(Stream); }

// Looks each name up in the field and index managers and writes the ids into the definition
// itself. A missing column raises after the ids before it were already written, so a definition
// whose linking failed is not to be used.
void TCVXBaseConstraintManager::LinkObjectId(TCVXConstraintDef& ConstraintDef) {
    const TCVXFieldDefs& fields = FTableData.FieldManager()->FieldDefs();
    switch (ConstraintDef.ConstraintType) {
        case ctPK:
        case ctUnique: {
            const bool primary = ConstraintDef.ConstraintType == ctPK;
            auto& def = static_cast<TCVXConstraintDefUnique&>(ConstraintDef);
            // A table without an index manager is treated like one whose index is missing: both
            // end in the same error.
            const TCVXIndexDef* index =
                FTableData.IndexManager() ? FTableData.IndexManager()->IndexDefs().GetIndexDefByName(def.IndexName)
                                          : nullptr;
            if (!index) throw ECVXException(primary ? 30325 : 30326, "Index '%s' not found", {Text(def.IndexName)});
            def.IndexObjectID = index->ObjectID;
            for (TCVXConstraintColumn& column : def.Columns) {
                const TCVXFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
                if (!field)
                    throw ECVXException(primary ? 30331 : 30332, "Field '%s' not found", {Text(column.ColumnName)});
                column.ColumnObjectID = field->ObjectID;
            }
            return;
        }
        case ctNotNull:
        case ctCheck: {
            // One cast serves both kinds, which relies on a CHECK definition also being a NOT NULL
            // definition; the column name and id belong to that common part.
            auto& def = static_cast<TCVXConstraintDefNotNull&>(ConstraintDef);
            const TCVXFieldDef* field = fields.GetFieldDefByName(def.ColumnName());
            if (!field) throw ECVXException(30027, "Field '%s' not found", {Text(def.ColumnName())});
            def.ColumnObjectID = field->ObjectID;
            return;
        }
        default:
            throw ECVXException(30037, "Not implemented yet");
    }
}

void TCVXBaseConstraintManager::LinkObjectIds() {
    // The first definition that cannot be linked raises, and those after it are left as they were.
    for (std::int32_t i = 0; i < FConstraintDefs->Count(); ++i) LinkObjectId(FConstraintDefs->GetDef(i));
}

// Compares without regard to case, so "c_pk" clashes with "C_PK". Self is recognised by address,
// which means it must be the object in the list and not a copy of it.
bool TCVXBaseConstraintManager::NameTaken(const rtl::AnsiString& Name, const TCVXConstraintDef& Self) const {
    const rtl::AnsiString wanted = rtl::UpperCaseA(Name);
    for (std::int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        const TCVXConstraintDef& other = FConstraintDefs->GetDef(i);
        if (&other != &Self && rtl::UpperCaseA(other.Name()) == wanted) return true;
    }
    return false;
}

void TCVXBaseConstraintManager::FillConstraintAutoNames() {
    for (std::int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        TCVXConstraintDef& def = FConstraintDefs->GetDef(i);
        // Names already given are kept, so a second call changes nothing.
        if (!def.Name().empty()) continue;
        rtl::AnsiString base;
        if (def.ConstraintType == ctNotNull || def.ConstraintType == ctCheck) {
            const auto& column = static_cast<const TCVXConstraintDefNotNull&>(def);
            base = std::string("$") + (def.ConstraintType == ctNotNull ? "C_NotNull" : "C_Check") + "$" +
                   column.TableName() + "$" + column.ColumnName();
        } else {
            throw ECVXException(30038, "Not implemented yet");
        }
        // The first try has no suffix but still cuts the base to the limit. Each retry starts from
        // the base again, so suffixes do not pile up: "$C_Check$T$A" may become "$C_Check$T$A17"
        // and then "$C_Check$T$A902".
        rtl::AnsiString name = NameWithSuffix(base, "");
        while (NameTaken(name, def)) name = NameWithSuffix(base, std::to_string(FRandom()));
        // Set at once, so that the following definitions in this loop see the name as taken.
        def.SetName(name);
    }
}

// The definition joins the list first and is filled in afterwards. The manager keeps ownership of
// the returned pointer. Primary is tested before Unique, so an index with both flags gives a
// primary-key constraint.
TCVXConstraintDef* TCVXBaseConstraintManager::AddConstraintFromIndex(const TCVXIndexDef& IndexDef) {
    TCVXConstraintDefUnique* def;
    rtl::AnsiString name;
    if (IndexDef.Primary) {
        def = &FConstraintDefs->AddPK();
        name = "C_PK";
    } else if (IndexDef.Unique) {
        def = &FConstraintDefs->AddUnique();
        name = "C_Unique";
    } else {
        return nullptr;
    }
    try {
        def->IndexName = IndexDef.Name();
        def->TableName = rtl::UnicodeToAnsi(FTableData.TableName()).substr(0, kShortStringMax);
        for (std::int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
            TCVXConstraintColumn column;
            column.ColumnName = rtl::UnicodeToAnsi(IndexDef.GetIndexColumn(i).FieldName).substr(0, kShortStringMax);
            name += "$" + column.ColumnName;
            def->Columns.push_back(std::move(column));
        }
        def->SetName(name);
        def->ObjectID = FTableData.DatabaseData().GetNewObjectId();
        // Linking finds the index by name, so the index must already be registered with the index
        // manager when this method is called.
        LinkObjectId(*def);
    } catch (...) {
        // The new definition is the last in the list; removing it leaves no half-filled constraint
        // behind when a step above raises.
        FConstraintDefs->Delete(FConstraintDefs->Count() - 1);
        throw;
    }
    return def;
}

void TCVXBaseConstraintManager::DeleteConstraintForIndexID(std::int32_t IndexObjectID) {
    for (std::int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        const TCVXConstraintDef& def = FConstraintDefs->GetDef(i);
        if ((def.ConstraintType == ctPK || def.ConstraintType == ctUnique) &&
            static_cast<const TCVXConstraintDefUnique&>(def).IndexObjectID == IndexObjectID) {
            // The reference def is invalid after this and the positions behind it have moved, so
            // the loop must end here.
            FConstraintDefs->Delete(i);
            return;
        }
    }
}

bool TCVXBaseConstraintManager::CheckConstraints(std::int32_t SessionID, const std::uint8_t* NewRecordBuffer,
                                                 const std::uint8_t* OldRecordBuffer, bool ToInsert,
                                                 const TCVXPageItemID& CurrentRecordID, bool RaiseException,
                                                 bool CheckUniqueIndexes) {
    const TCVXFieldDefs& fields = FTableData.FieldManager()->FieldDefs();
    // Gives each violation a single exit: it either raises or yields false, which the caller
    // returns directly.
    auto violated = [RaiseException](std::int32_t Code, std::string_view Message,
                                     std::initializer_list<TCVXFormatArg> Args) {
        if (RaiseException) throw ECVXException(Code, Message, Args);
        return false;
    };
    // Turns a column's object id into its current position, which the null test and the field
    // lookup need. A missing field raises here whatever RaiseException says.
    auto fieldNo = [&fields](std::int32_t ObjectID, std::int32_t MissingCode) {
        const std::int32_t no = fields.GetDefNumberByObjectId(ObjectID);
        if (no < 0) throw ECVXException(MissingCode, "Field #%d not found", {ObjectID});
        return no;
    };
    auto duplicate = [&](const TCVXConstraintDefUnique& def) {
        return FTableData.IsUniqueConstraintFailed(SessionID, def.IndexObjectID, NewRecordBuffer, OldRecordBuffer,
                                                   ToInsert, CurrentRecordID);
    };

    for (std::int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
        const TCVXConstraintDef& constraint = FConstraintDefs->GetDef(i);
        // Names are spelt out only for a message: a check that holds costs no text.
        const auto name = [&constraint] { return Text(constraint.Name()); };
        switch (constraint.ConstraintType) {
            case ctPK: {
                if (!CheckUniqueIndexes) break;
                const auto& def = static_cast<const TCVXConstraintDefUnique&>(constraint);
                // The flag stays true only while each key column is null. For a key of two
                // columns, (NULL, NULL) is rejected here and (NULL, 5) goes on to the duplicate
                // search.
                bool allNull = true;
                for (const TCVXConstraintColumn& column : def.Columns) {
                    const std::int32_t no = fieldNo(column.ColumnObjectID, 30329);
                    allNull = allNull && IsFieldNull(NewRecordBuffer, no);
                }
                if (allNull) {
                    // The message lists the whole key, for example "A,B", as no single column is
                    // to blame.
                    std::string columns;
                    for (const TCVXConstraintColumn& column : def.Columns)
                        columns += (columns.empty() ? "" : ",") +
                                   Text(fields.GetDef(fieldNo(column.ColumnObjectID, 30329)).Name());
                    return violated(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                    {name(), columns});
                }
                if (duplicate(def))
                    return violated(30319, "Primary Key constraint '%s' violated. Duplicate found.", {name()});
                break;
            }
            case ctUnique:
                if (CheckUniqueIndexes && duplicate(static_cast<const TCVXConstraintDefUnique&>(constraint)))
                    return violated(30320, "Constraint unique '%s' violated. Duplicate found.", {name()});
                break;
            case ctNotNull: {
                const auto& def = static_cast<const TCVXConstraintDefNotNull&>(constraint);
                const std::int32_t no = fieldNo(def.ColumnObjectID, 30024);
                if (IsFieldNull(NewRecordBuffer, no))
                    return violated(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                    {name(), Text(fields.GetDef(no).Name())});
                break;
            }
            case ctCheck: {
                const auto& def = static_cast<const TCVXConstraintDefCheck&>(constraint);
                const std::int32_t no = fieldNo(def.ColumnObjectID, 30028);
                // A null is not measured against the bounds; refusing it takes a NOT NULL
                // constraint on the same column.
                if (IsFieldNull(NewRecordBuffer, no)) break;
                const TCVXFieldDef& field = fields.GetDef(no);
                const std::uint8_t* data = NewRecordBuffer + field.MemoryOffset;
                // Bounds are inclusive: with a minimum of 10, the value 10 passes and 9 fails. A
                // null bound leaves that side open, so a constraint may limit just one end.
                if (!def.MinValue().IsNull() && CompareFieldWithBound(field, data, def.MinValue()) == cmprLower)
                    return violated(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                                    {name(), Text(field.Name()), def.MinValue().AsWideString()});
                if (!def.MaxValue().IsNull() && CompareFieldWithBound(field, data, def.MaxValue()) == cmprGreater)
                    return violated(30030,
                                    "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                                    {name(), Text(field.Name()), def.MaxValue().AsWideString()});
                break;
            }
            default:
                throw ECVXException(30036, "Not implemented yet");
        }
    }
    return true;
}

}  // namespace dbengine
