#pragma once
// The list behind the "Programs" menu and its dialog "Configure Programs...":
// at most ten programs, each a title and a path (or command). The dialog edits
// a copy; the menu changes only when it is confirmed.

#include <QString>
#include <QStringList>

namespace notebook {

class IPrompter;

inline constexpr int kMaxPrograms = 10;
inline constexpr const char* kNoMorePrograms = "It is not possible to add more Tools!";
inline constexpr const char* kSelectProgramFirst = "Select a Program first!";
inline constexpr const char* kRestorePrograms =
    "Do you want to restore the default Programs?\r\nWarning: Any custom program that has been added will be "
    "removed from the list!";
inline constexpr const char* kEmptyProgram = "The Program textbox is empty!";
inline constexpr const char* kEmptyTitle = "The Title textbox is empty!";

struct TProgramList {
    QStringList Titles;
    QStringList Paths;  // parallel to Titles

    // The programs a new settings file starts with (desktop programs of Linux).
    static TProgramList Defaults();
    int Count() const { return static_cast<int>(Titles.size()); }
    bool operator==(const TProgramList&) const = default;
};

// TProgramsDialog' commands over its copy; each returns true when the list changed.
class TProgramsEditor {
public:
    TProgramsEditor(TProgramList list, IPrompter& prompter) : FList(std::move(list)), FPrompter(prompter) {}
    const TProgramList& List() const { return FList; }

    // "Add": refused with kNoMorePrograms at ten; title and path trimmed.
    bool CanAdd();
    void Add(const QString& title, const QString& path);
    // "Edit": index -1 warns kSelectProgramFirst.
    bool CanEdit(int index);
    void Replace(int index, const QString& title, const QString& path);
    // "Delete": asks "Are you sure?".
    bool Delete(int index);
    // "Restore": asks kRestorePrograms.
    bool RestoreDefaults();

private:
    TProgramList FList;
    IPrompter& FPrompter;
};

// TProgramEntryDialog's OK: the warning to show, or empty when the entry may be taken.
QString ProgramEntryRefusal(const QString& title, const QString& path);

}  // namespace notebook
