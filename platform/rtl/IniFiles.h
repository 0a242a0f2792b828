#pragma once
// INI files with the platform's semantics: "[Section]" headers and "Key=Value"
// lines, section and key names compared without regard to ASCII case, names and
// values trimmed of blanks, no quoting and no escaping, CR LF line ends.
//
// A rewrite keeps the file as the user left it: sections and keys stay in file
// order, comments, unknown sections and unknown keys survive, and an unchanged line
// is written back byte for byte. Where a name occurs twice the first one counts, for
// reading and writing alike. The file is UTF-8 on disk; a file that is not valid
// UTF-8 is read as Windows-1252. Values cannot hold line breaks: a CR or LF in a
// written value becomes a blank, so one value can never forge further lines.
//
// TMemIniFile keeps the whole file in memory and writes it only on UpdateFile;
// TIniFile also writes it when destroyed, if anything changed. Writing goes through
// WriteFileAtomically, so a failed write leaves the old file intact.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

class TMemIniFile {
public:
    // Reads fileName when it exists (a missing file is an empty INI file).
    // Raises EFOpenError/EReadError when it exists but cannot be read.
    explicit TMemIniFile(std::filesystem::path fileName);
    // An INI file held only in memory (UpdateFile then needs SetFileName).
    TMemIniFile() = default;
    virtual ~TMemIniFile() = default;
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const std::filesystem::path& FileName() const { return FFileName; }
    void SetFileName(std::filesystem::path fileName) { FFileName = std::move(fileName); }

    String ReadString(std::u16string_view section, std::u16string_view ident, std::u16string_view def) const;
    // Decimal (or "$"/"0x" hexadecimal) 32-bit value; def when absent, empty,
    // malformed or out of range.
    int ReadInteger(std::u16string_view section, std::u16string_view ident, int def) const;
    // Read as an integer; any value other than 0 is true.
    bool ReadBool(std::u16string_view section, std::u16string_view ident, bool def) const;

    void WriteString(std::u16string_view section, std::u16string_view ident, std::u16string_view value);
    void WriteInteger(std::u16string_view section, std::u16string_view ident, int value);
    // Written as "1" or "0".
    void WriteBool(std::u16string_view section, std::u16string_view ident, bool value);

    bool SectionExists(std::u16string_view section) const;
    bool ValueExists(std::u16string_view section, std::u16string_view ident) const;
    // Removes every section of that name with all its lines.
    void EraseSection(std::u16string_view section);
    void DeleteKey(std::u16string_view section, std::u16string_view ident);
    // Section names in file order (first occurrence of each name only).
    void ReadSections(TStringList& sections) const;
    // Key names of a section in file order.
    void ReadSection(std::u16string_view section, TStringList& idents) const;

    bool Modified() const { return FModified; }
    // Writes the file (atomically). Raises EFCreateError/EWriteError on failure;
    // Modified() stays true then.
    void UpdateFile();

    // The file's text form: every line followed by CR LF.
    String Text() const;
    // Replaces the content with text parsed as an INI file.
    void SetText(std::u16string_view text);
    // Parses raw file bytes (UTF-8 with or without BOM, else Windows-1252).
    void LoadFromBytes(const std::vector<Byte>& bytes);
    // The bytes UpdateFile writes.
    std::string ToBytes() const;

private:
    struct TLine {
        String Raw;       // the line as read (or as last written)
        bool IsEntry = false;
        String Key;       // trimmed, entries only
        String Value;     // trimmed, entries only
    };
    struct TSection {
        String Name;      // trimmed name without brackets
        String Header;    // the header line as read
        std::vector<TLine> Lines;
    };

    const TSection* FindSection(std::u16string_view name) const;
    TSection* FindSection(std::u16string_view name);
    static const TLine* FindEntry(const TSection& s, std::u16string_view key);

    std::filesystem::path FFileName;
    std::vector<TLine> FPreamble;  // lines before the first section header
    std::vector<TSection> FSections;
    bool FModified = false;
};

class TIniFile : public TMemIniFile {
public:
    using TMemIniFile::TMemIniFile;
    // Writes pending changes; a failure here is swallowed (call UpdateFile to see it).
    ~TIniFile() override;
};

}  // namespace rtl
