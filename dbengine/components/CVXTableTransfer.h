#pragma once
// The types of the table component's transfers: the options of its SQL
// export and the kinds of batch move. The transfers themselves are members of
// TCVXTable (CVXTableTransfer.cpp): importing from and exporting to any
// dataset, moving records between datasets, changing a table's structure
// while keeping its data, and writing a table as an SQL script.

#include <string>

#include "platform/rtl/SysUtils.h"

namespace dbengine {

// What ExportToSQL writes.
class TCVXExportToSqlOptions {
public:
    bool Structure = true;
    bool AddDropTable = true;
    bool BlobSettings = false;
    bool Data = false;
    bool FieldNamesInInserts = false;

    void Assign(const TCVXExportToSqlOptions& Source) { *this = Source; }
};

// How BatchMove treats a source record, by whether the destination holds a
// record with its key:
//   bmtAppend        inserts it when missing;
//   bmtAppendUpdate  inserts it when missing, else overwrites the match;
//   bmtCopy          recreates the destination from the source's structure and inserts every record;
//   bmtDelete        deletes the match;
//   bmtUpdate        overwrites the match;
//   bmtSynchronize   as bmtAppendUpdate, then deletes the destination records the source lacks.
enum TCVXBatchMoveType : int { bmtAppend = 0, bmtAppendUpdate, bmtCopy, bmtDelete, bmtUpdate, bmtSynchronize };

// An SQL identifier as the export writes it: as it is when it is a plain
// word of ASCII letters, digits and "_" (not starting with a digit) that is
// no reserved word; anything else as a single-quoted string with inner
// quotes doubled, so no name can end the statement or start another.
rtl::String SQLExportName(const rtl::String& Name);
// Text as a single-quoted SQL string, inner quotes doubled.
rtl::String SQLQuotedString(const rtl::String& Text);
// The standard base64 form of Bytes: padded with "=", no line breaks.
std::string Base64Text(const std::uint8_t* Bytes, std::size_t Count);

}  // namespace dbengine
