#pragma once
// The statements that define tables and indexes and control transactions:
// CREATE/DROP/TRUNCATE/ALTER/RENAME TABLE, CREATE [UNIQUE] INDEX, DROP INDEX,
// START TRANSACTION, COMMIT, ROLLBACK. They parse themselves (the processor
// has moved past CREATE, DROP, ALTER and RENAME) and work through the table
// component: column definitions become its advanced field and index
// definitions, transactions go to the query component's database.
//
// ALTER TABLE ADD, DROP and MODIFY change the table component's restructure
// definitions (read from the table as it is) and rebuild the table with
// RestructureTable, which keeps every row (columns matched by object id) and
// the indexes the statement does not invalidate. A change the rows or the
// indexes cannot take fails before the table's file is touched.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/components/CVXAdvDefs.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {

// One parsed column definition; each new... flag says the statement wrote that attribute.
struct TSQLFieldDef {
    TSQLFieldDef();
    rtl::String FieldName;
    bool CreateIfNotExists = false;
    TCVXAdvancedFieldType FieldType = aftUnknown;
    bool newFieldType = false;
    std::int32_t Length = 0;
    bool newLength = false;
    bool Required = false;
    bool newRequired = false;
    std::int64_t AutoincIncrement = 1, AutoincLastValue = 0, AutoincMinValue = 0,
                 AutoincMaxValue = 9223372036854775807LL;
    bool newAutoincIncrement = false, newAutoincLastValue = false, newAutoincMinValue = false,
         newAutoincMaxValue = false;
    bool AutoincCycled = false;
    bool newAutoincCycled = false;
    std::int32_t BlobBlockSize = 102400;
    bool newBlobBlockSize = false;
    TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
    bool newBlobCompressionAlgorithm = false;
    std::uint8_t BlobCompressionMode = 0;
    bool newBlobCompressionMode = false;
    std::unique_ptr<TCVXVariant> DefaultValue, MinValue, MaxValue;
    bool newDefaultValue = false, newMinValue = false, newMaxValue = false;

    // Copies the written attributes onto Def.
    void ApplyTo(TCVXAdvFieldDef& Def) const;
};

struct TSQLIndexField {
    rtl::String FieldName;
    bool desc = false;
    bool nocase = false;
};

struct TSQLIndexDescription {
    rtl::String IndexName;
    bool Unique = false;
    bool Primary = false;
    std::vector<TSQLIndexField> IndexFields;
    // The name written, else C_PK/C_Unique/i followed by "$" and each column.
    rtl::String EffectiveName() const;
};

class TCVXDDLTableManipulation : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    // The end check: no token may follow (30246).
    void Parse() override;

    TSQLTableReference Table;
    std::vector<std::unique_ptr<TSQLFieldDef>> SQLFieldDefs;
    std::vector<TSQLIndexDescription> Indexes;

protected:
    // "(" element {, element} ")" at Token; ends on the token after ")".
    void ParseColumnDefinitionList();
    void ParseColumnDefinition(TSQLFieldDef& Def);
    void ParseAutoincOptions(TSQLFieldDef& Def);
    void ParseDefault(TSQLFieldDef& Def);
    void ParseTableConstraint();
    // "(" index-column {, index-column} ")" at Token; ends on the token after ")".
    void ParseIndexColumns(std::vector<TSQLIndexField>& Fields);
    std::int64_t IntegerOption(std::int32_t NotIntCode, std::int32_t ConvertCode);
    // The statement's indexes into the table component's definitions; for a
    // restructure only into its restructure definitions (the table's own
    // definitions describe the table as it still is).
    void AddIndexDefs(TCVXTable& Table, bool ForRestructure = false) const;
};

class TCVXDDLCreateTable : public TCVXDDLTableManipulation {
public:
    using TCVXDDLTableManipulation::TCVXDDLTableManipulation;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    bool FCreateIfNotExists = false;
};

class TCVXDDLDropTable : public TCVXDDLTableManipulation {
public:
    using TCVXDDLTableManipulation::TCVXDDLTableManipulation;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

class TCVXDDLTruncateTable : public TCVXDDLTableManipulation {
public:
    using TCVXDDLTableManipulation::TCVXDDLTableManipulation;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

enum TAlterType : std::uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TCVXDDLAlterTable : public TCVXDDLTableManipulation {
public:
    using TCVXDDLTableManipulation::TCVXDDLTableManipulation;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    TAlterType AlterType = atAdd;
    std::vector<rtl::String> DropColumnNamesList, RenameColumnOldNamesList, RenameColumnNewNamesList;
    rtl::String NewTableName;
};

class TCVXDDLRenameTable : public TCVXDDLAlterTable {
public:
    using TCVXDDLAlterTable::TCVXDDLAlterTable;
    void Parse() override;
};

class TCVXDDLCreateIndex : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    bool Unique = false;
    rtl::String IndexName;
    TSQLTableReference Table;
    std::vector<TSQLIndexField> CVXIndexFields;
};

class TCVXDDLDropIndex : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;

    rtl::String IndexName;
    TSQLTableReference Table;
};

class TCVXSQLStartTransaction : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

class TCVXSQLCommit : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    bool FFlush = false;
};

class TCVXSQLRollback : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
};

}  // namespace dbengine
