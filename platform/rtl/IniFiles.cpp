/*
 * Parses INI text into an ordered list of lines per section and edits that list in place. Loading
 * runs from bytes to UTF-16 to SetText, which stores each line raw and, for a key line, also as a
 * trimmed key and value. Lookups use the trimmed parts, while Text joins the raw ones, so a change
 * to an entry must update both. The write methods all end in WriteString, which marks the object
 * modified; UpdateFile saves it and clears the mark, and the TIniFile destructor relies on that
 * mark.
 */
#include "platform/rtl/IniFiles.h"

#include <climits>
#include <system_error>

namespace rtl {

namespace {

// Replaces each CR or LF by one blank, so "a\r\nb" becomes "a  b" with two blanks. The length
// stays the same.
String SanitizeLine(std::u16string_view s) {
    String out(s);
    for (auto& c : out)
        if (c == u'\r' || c == u'\n') c = u' ';
    return out;
}

}  // namespace

TMemIniFile::TMemIniFile(std::filesystem::path fileName) : FFileName(std::move(fileName)) {
    std::error_code ec;
    if (!std::filesystem::exists(FFileName, ec)) return;
    LoadFromBytes(ReadFileBytes(FFileName));
}

TIniFile::~TIniFile() {
    // Without a file name UpdateFile would only throw, so a modified object that has no name is
    // dropped without an attempt to save.
    if (!Modified() || FileName().empty()) return;
    try {
        UpdateFile();
    } catch (const std::exception&) {
        // A destructor cannot report; callers that care call UpdateFile first.
    }
}

void TMemIniFile::LoadFromBytes(const std::vector<Byte>& bytes) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    // The decoder puts U+FFFD in place of a malformed byte, and that encodes as EF BF BD. A lone
    // E9 therefore fails the comparison below and sends the whole text through the code page
    // instead.
    String text = Utf8ToUtf16(raw);
    // Valid UTF-8 survives a round trip unchanged; anything else is taken as the
    // single-byte code page older files were written in.
    if (Utf16ToUtf8(text) != raw) text = AnsiToUnicode(raw);
    SetText(text);
}

void TMemIniFile::SetText(std::u16string_view text) {
    FPreamble.clear();
    FSections.clear();
    TStringList lines;
    lines.SetText(text);
    for (const auto& line : lines.Items()) {
        const String t = Trim(line);
        if (!t.empty() && t[0] == u'[') {
            TSection s;
            const auto close = t.find(u']');
            // For "[ Main ] ; x" the bracket is at index 7, so six characters from index 1 are
            // taken and trimmed to "Main". Without a closing bracket the rest of the line is the
            // name. Header keeps the full line, including any tail.
            s.Name = Trim(std::u16string_view(t).substr(1, close == String::npos ? String::npos : close - 1));
            s.Header = line;
            FSections.push_back(std::move(s));
            continue;
        }
        TLine l;
        l.Raw = line;
        // The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c". Comments,
        // blank lines and lines without '=' stay non-entries: lookups pass over them and Text
        // still writes them.
        const auto eq = t.find(u'=');
        if (!t.empty() && t[0] != u';' && eq != String::npos) {
            l.IsEntry = true;
            l.Key = Trim(std::u16string_view(t).substr(0, eq));
            l.Value = Trim(std::u16string_view(t).substr(eq + 1));
            // A line such as "=x" has no name to look up, so it is kept only as raw text.
            if (l.Key.empty()) l.IsEntry = false;
        }
        (FSections.empty() ? FPreamble : FSections.back().Lines).push_back(std::move(l));
    }
    FModified = false;
}

String TMemIniFile::Text() const {
    String out;
    for (const auto& l : FPreamble) out += l.Raw + u"\r\n";
    for (const auto& s : FSections) {
        out += s.Header + u"\r\n";
        for (const auto& l : s.Lines) out += l.Raw + u"\r\n";
    }
    return out;
}

std::string TMemIniFile::ToBytes() const { return Utf16ToUtf8(Text()); }

void TMemIniFile::UpdateFile() {
    if (FFileName.empty()) throw EFCreateError("Cannot create file \"\". No file name");
    const std::string bytes = ToBytes();
    WriteFileAtomically(FFileName, bytes.data(), bytes.size());
    FModified = false;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::u16string_view name) const {
    const String n = Trim(name);
    for (const auto& s : FSections)
        if (SameTextAscii(s.Name, n)) return &s;
    return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::u16string_view name) {
    // Casting const away is sound here because this overload runs on a non-const object, which
    // owns the section found.
    return const_cast<TSection*>(static_cast<const TMemIniFile*>(this)->FindSection(name));
}

const TMemIniFile::TLine* TMemIniFile::FindEntry(const TSection& s, std::u16string_view key) {
    const String k = Trim(key);
    for (const auto& l : s.Lines)
        if (l.IsEntry && SameTextAscii(l.Key, k)) return &l;
    return nullptr;
}

String TMemIniFile::ReadString(std::u16string_view section, std::u16string_view ident,
                               std::u16string_view def) const {
    const TSection* s = FindSection(section);
    if (!s) return String(def);
    const TLine* l = FindEntry(*s, ident);
    return l ? l->Value : String(def);
}

int TMemIniFile::ReadInteger(std::u16string_view section, std::u16string_view ident, int def) const {
    long long v;
    // The empty default makes an absent section or key look like an empty value, which TryStrToInt
    // rejects, so every such case ends in def. The range test must come before the narrowing cast
    // to int.
    if (!TryStrToInt(ReadString(section, ident, u""), v) || v < INT_MIN || v > INT_MAX) return def;
    return static_cast<int>(v);
}

bool TMemIniFile::ReadBool(std::u16string_view section, std::u16string_view ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(std::u16string_view section, std::u16string_view ident,
                              std::u16string_view value) {
    // Line breaks become blanks before the trim, so one at either end of the name disappears with
    // the other blanks.
    const String key = Trim(SanitizeLine(ident));
    const String val = SanitizeLine(value);
    const String raw = key + u"=" + val;
    FModified = true;
    TSection* s = FindSection(section);
    if (!s) {
        TSection n;
        n.Name = Trim(SanitizeLine(section));
        n.Header = u"[" + n.Name + u"]";
        FSections.push_back(std::move(n));
        // The pointer stays valid because nothing below adds to or removes from FSections.
        s = &FSections.back();
    }
    if (const TLine* found = FindEntry(*s, key)) {
        TLine& l = const_cast<TLine&>(*found);
        if (l.Value == Trim(val)) return;  // keep the line exactly as it was
        l.Raw = raw;
        // Raw keeps the outer blanks of the value, while Value holds what parsing that line again
        // would yield.
        l.Value = Trim(val);
        return;
    }
    // A new key goes after the section's last non-blank line, so blank lines that
    // separate it from the next section stay where they are.
    std::size_t at = s->Lines.size();
    while (at > 0 && Trim(s->Lines[at - 1].Raw).empty()) --at;
    TLine l;
    l.Raw = raw;
    l.IsEntry = true;
    l.Key = key;
    l.Value = Trim(val);
    s->Lines.insert(s->Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
}

void TMemIniFile::WriteInteger(std::u16string_view section, std::u16string_view ident, int value) {
    WriteString(section, ident, IntToStr(value));
}

void TMemIniFile::WriteBool(std::u16string_view section, std::u16string_view ident, bool value) {
    WriteString(section, ident, value ? u"1" : u"0");
}

bool TMemIniFile::SectionExists(std::u16string_view section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::u16string_view section, std::u16string_view ident) const {
    const TSection* s = FindSection(section);
    return s && FindEntry(*s, ident);
}

void TMemIniFile::EraseSection(std::u16string_view section) {
    const String n = Trim(section);
    for (auto it = FSections.begin(); it != FSections.end();) {
        if (SameTextAscii(it->Name, n)) {
            // erase returns the element after the removed one, so the iterator must not also
            // advance.
            it = FSections.erase(it);
            FModified = true;
        } else {
            ++it;
        }
    }
}

void TMemIniFile::DeleteKey(std::u16string_view section, std::u16string_view ident) {
    TSection* s = FindSection(section);
    if (!s) return;
    const String k = Trim(ident);
    for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it) {
        if (it->IsEntry && SameTextAscii(it->Key, k)) {
            // The erase invalidates the iterator, so the method has to leave the loop at once.
            s->Lines.erase(it);
            FModified = true;
            return;
        }
    }
}

void TMemIniFile::ReadSections(TStringList& sections) const {
    sections.Clear();
    for (const auto& s : FSections) {
        bool seen = false;
        for (const auto& n : sections.Items()) seen = seen || SameTextAscii(n, s.Name);
        if (!seen) sections.Add(s.Name);
    }
}

void TMemIniFile::ReadSection(std::u16string_view section, TStringList& idents) const {
    idents.Clear();
    const TSection* s = FindSection(section);
    if (!s) return;
    // Comparing addresses filters duplicates: a repeated key finds the earlier line, not itself,
    // and is left out.
    for (const auto& l : s->Lines)
        if (l.IsEntry && FindEntry(*s, l.Key) == &l) idents.Add(l.Key);
}

}  // namespace rtl
