#pragma once
// Copying records between datasets: the one routine behind every copy,
// import, export and restructuring of a table, and the value assignment it
// uses between two fields.
//
// Progress: with a range Min..Max over a source of C records, a report goes
// out after record 1 and then every Min(C div (Max - Min) + 1, 30) records,
// with PercentDone = round((n - 1) × (Max - Min) / C) + Min (n = the number of
// the next record, rounded half to even).
//
// Logs: one message per tolerated problem, each line ended by CR LF.

#include <functional>

#include "platform/data/DB.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

// A progress report of a record copy: the source dataset, the percentage and
// the answer (False stops the copy).
using TCVXCopyProgressStep = std::function<void(data::TDataSet& Source, int PercentDone, bool& Continue)>;

// Copies every record of Source into Dest from Source's first record and
// puts Source back on the record it stood on. NameTable names the table in
// messages (its TableName when it is a table component, else "unknown").
// Fields are matched by position, by name when Source's field count differs
// from its definitions; the destination field is the one of the same name, or
// with MatchByObjectID (both tables) the one at the position of the source
// field's definition within Source's RestructureFieldDefs, found by object id.
// Returns False when an error was tolerated (IgnoreErrors) or the progress
// step answered Continue = False; untolerated errors pass on.
//
// A record the source cannot move to is skipped by number ("Record #n
// corrupted and skipped."); when no later record can be reached the copy
// ends there, so a failing source never makes it copy the same record again.
bool CopyRecords(data::TDataSet* NameTable, data::TDataSet& Source, data::TDataSet& Dest, int MaxProgress,
                 int MinProgress, const TCVXCopyProgressStep& Progress, bool MatchByObjectID, bool IgnoreErrors,
                 bool& Continue, rtl::String& Log);

// Gives Dest the value of Source, by Source's type: large integers and
// 64-bit destinations as 64-bit values, BLOBs through their bytes (a
// graphic's 8-byte header left out), wide text into a BLOB as UTF-16LE bytes
// and back; anything else through the field's value. A NULL value stays NULL.
void AssignFieldValue(data::TField& Source, data::TField& Dest);

// The log and error text of a source field no destination type can take.
rtl::String FieldTypeNotSupportedText(const rtl::String& TableName, const rtl::String& FieldName);

}  // namespace dbengine
