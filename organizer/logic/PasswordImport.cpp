#include "organizer/logic/PasswordImport.h"

namespace organizer {

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";

bool BeginsWith(const rtl::String& line, std::u16string_view text) { return line.starts_with(text); }

rtl::String Trimmed(std::u16string_view s) { return rtl::Trim(s); }

// Appends a line to the notes, after a CR LF when the notes are not empty.
void AppendNote(rtl::String& notes, const rtl::String& line) {
    if (!notes.empty()) notes += kCrLf;
    notes += line;
}

// The KeePass field value: from the second character after the first ":"
// (from character 2 without one), trimmed.
rtl::String KeePassValue(const rtl::String& line) {
    const auto colon = line.find(u':');
    const int k = colon == rtl::String::npos ? 2 : static_cast<int>(colon) + 3;
    return Trimmed(TextFrom(line, k));
}

// The examination of KeePass and Oubliette: from line 0, a line that begins with
// the start text starts an entry that readEntry parses and that returns the line
// which ended it (past the end when the file ended). Other lines are skipped, and
// the examination ends when the next line would be the last line.
template <typename TRead>
TPasswordImport Examine(const std::vector<rtl::String>& lines, std::u16string_view start, TRead readEntry) {
    TPasswordImport result;
    const long last = static_cast<long>(lines.size()) - 1;
    long i = 0;
    while (i <= last) {
        if (BeginsWith(lines[static_cast<std::size_t>(i)], start)) {
            TPasswordRecord r;
            long next = 0;
            if (!readEntry(i, r, next)) {
                result.CutShort = true;
                return result;
            }
            result.Entries.push_back(std::move(r));
            i = next;
        } else {
            if (i + 1 >= last) break;
            ++i;
        }
    }
    return result;
}

// Lines from first up to the last line until one begins with start: trimmed,
// the non-empty ones appended to the notes. Returns the line that ended them.
long ContinueNotes(const std::vector<rtl::String>& lines, long first, std::u16string_view start, rtl::String& notes) {
    long j = first;
    for (; j < static_cast<long>(lines.size()); ++j) {
        const rtl::String& line = lines[static_cast<std::size_t>(j)];
        if (BeginsWith(line, start)) break;
        const rtl::String t = Trimmed(line);
        if (!t.empty()) AppendNote(notes, t);
    }
    return j;
}

}  // namespace

rtl::String TextFrom(std::u16string_view line, int k) {
    const std::size_t from = static_cast<std::size_t>(k > 0 ? k - 1 : 0);
    if (from >= line.size()) return rtl::String();
    return rtl::String(line.substr(from, 999));
}

TPasswordImport ImportKeePassText(const std::vector<rtl::String>& lines) {
    const long count = static_cast<long>(lines.size());
    return Examine(lines, u"[", [&](long t, TPasswordRecord& r, long& next) {
        if (t + 5 >= count) return false;
        auto at = [&](long n) -> const rtl::String& { return lines[static_cast<std::size_t>(n)]; };
        r.title = TextFrom(at(t), 2);
        if (!r.title.empty()) r.title.pop_back();
        r.username = KeePassValue(at(t + 2));
        r.url = KeePassValue(at(t + 3));
        r.password = KeePassValue(at(t + 4));
        r.info = KeePassValue(at(t + 5));
        next = ContinueNotes(lines, t + 7, u"[", r.info);
        return true;
    });
}

TPasswordImport ImportKeePassXText(const std::vector<rtl::String>& lines) {
    static constexpr std::u16string_view kTitle = u"  Title: ";
    TPasswordImport result;
    const long last = static_cast<long>(lines.size()) - 1;
    auto at = [&](long n) -> const rtl::String& { return lines[static_cast<std::size_t>(n)]; };
    long i = 0;
    for (;;) {
        long j = i;
        while (j <= last && !BeginsWith(at(j), kTitle)) ++j;
        if (j > last) return result;
        TPasswordRecord r;
        r.title = Trimmed(TextFrom(at(j), 12));
        i = j + 1;
        if (i >= last) return result;
        if (i + 3 > last) {
            result.CutShort = true;
            return result;
        }
        r.username = Trimmed(TextFrom(at(i), 12));
        r.url = Trimmed(TextFrom(at(i + 1), 12));
        r.password = Trimmed(TextFrom(at(i + 2), 12));
        r.info = Trimmed(TextFrom(at(i + 3), 12));
        i += 4;
        // Continuation lines, empty ones too, each after a CR LF; the last line never.
        while (i < last && !BeginsWith(at(i), kTitle)) {
            r.info += kCrLf;
            r.info += Trimmed(at(i));
            ++i;
        }
        result.Entries.push_back(std::move(r));
        if (i >= last) return result;
    }
}

TPasswordImport ImportOublietteText(const std::vector<rtl::String>& lines) {
    const long count = static_cast<long>(lines.size());
    return Examine(lines, u"Account:", [&](long a, TPasswordRecord& r, long& next) {
        if (a + 10 >= count) return false;
        auto at = [&](long n) -> const rtl::String& { return lines[static_cast<std::size_t>(n)]; };
        r.title = TextFrom(at(a + 1), 10);
        r.username = TextFrom(at(a + 2), 11);
        r.password = TextFrom(at(a + 3), 11);
        r.url = TextFrom(at(a + 5), 6);
        r.email = TextFrom(at(a + 6), 8);
        r.info = Trimmed(TextFrom(at(a + 7), 7));
        if (!r.info.empty()) r.info += kCrLf;
        r.info += TextFrom(at(a + 10), 7);
        next = ContinueNotes(lines, a + 11, u"Account:", r.info);
        return true;
    });
}

}  // namespace organizer
