/*
 * Holds the display names of page types and the SQL reserved words, with a lookup for each. Both
 * tables are positional: an entry's index is its numeric code, so PageTypeName indexes directly,
 * while FindReservedWord goes from text to code through a hash map built once from the word array.
 */
#include "dbengine/storage/CVXConst.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace dbengine {

// Order matters, because the index is the page type: 0 is "Unknown Page", 2 is "EAM Page" and 12
// is "TableIndex Page". Inserting a name in the middle would relabel every type after it.
const std::array<std::string_view, PageTypeCount> PageTypeNames = {
    "Unknown Page",           "Empty Page",          "EAM Page",       "PFS Page",
    "FileSystemDirectory Page", "ActiveSessionList Page", "TableList Page", "TableLocks Page",
    "TableMetaData Page",     "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
    "TableIndex Page",
};

// Any number outside the table, including a negative one, gets the name at index 0, so a damaged
// page type can still be printed.
std::string_view PageTypeName(int PageType) {
    if (PageType < 0 || PageType >= PageTypeCount) return PageTypeNames[0];
    return PageTypeNames[static_cast<std::size_t>(PageType)];
}

// Each position is cast to TReservedWord, so ABSOLUTE is 0, ACTION 1 and ADD 2, and the order must
// stay in step with that enum. The list is not sorted throughout (PASSWORD follows ZONE), which
// rules out a binary search. Entries must be upper case, since FindReservedWord folds its input to
// upper case before comparing.
const std::array<std::string_view, ReservedWordCount> ReservedWords = {
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC",
    "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH",
    "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH",
    "CHARACTER_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT",
    "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING",
    "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS",
    "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE",
    "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH",
    "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO",
    "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY",
    "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO",
    "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE",
    "LOCAL", "LOWER", "MATCH", "MAX", "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH",
    "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT",
    "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY",
    "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL", "REFERENCES", "RELATIVE",
    "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION",
    "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL",
    "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY",
    "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING",
    "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN",
    "UPDATE", "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW",
    "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD",
    "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY",
    "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE",
    "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE",
    "CYCLED", "NOMAXVALUE", "NOMINVALUE", "NOCYCLED", "INITIALVALUE", "STARTVALUE", "RENAME",
    "START", "FLUSH", "AUTOINC", "MIMETOBIN", "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN",
    "ATAN", "CEIL", "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR",
    "SQRT", "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP", "RNDNEG", "RNDPOS", "RNDDOWN",
    "RNDUP",
};

// Returns true and sets Result if Word is reserved in any ASCII letter case; otherwise Result is
// left as it was, so check the return value first.
bool FindReservedWord(std::string_view Word, TReservedWord& Result) {
    // Built on the first call, with the language guaranteeing a single initialization even if
    // threads race. It is const afterwards, so lookups need no lock.
    static const std::unordered_map<std::string, TReservedWord> index = [] {
        std::unordered_map<std::string, TReservedWord> m;
        // emplace keeps the first entry if a word appears twice, so the lower position would win.
        for (int i = 0; i < ReservedWordCount; ++i)
            m.emplace(std::string(ReservedWords[static_cast<std::size_t>(i)]), static_cast<TReservedWord>(i));
        return m;
    }();
    std::string upper(Word);
    // Only a to z are shifted by 32 ('a' 97 becomes 'A' 65), independent of locale. Digits,
    // underscores and hyphens pass through, so "end-exec" finds "END-EXEC".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    auto it = index.find(upper);
    if (it == index.end()) return false;
    Result = it->second;
    return true;
}

}  // namespace dbengine
