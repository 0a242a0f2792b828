#pragma once
// Routines shared by the notebook and the organizer modules: folder tests used
// when a notebook location is chosen, the notebook's fixed folders, and the
// window geometry of the organizer windows in the module settings file.

#include <QString>

#include "notebook/global.h"

namespace notebook {

// The last component of a path, a trailing "/" removed first.
QString FolderName(const QString& path);
// Path with exactly one trailing "/".
QString IncludeTrailingPathDelimiter(const QString& path);
// True when the folder lists nothing but "." and "..". A folder that cannot be
// listed is not empty (so it is never taken for a fresh notebook).
bool FolderIsEmpty(const QString& folder);
// True when a notebook lies anywhere below folder: a password check file or one of
// the notebook's fixed folders is found at any depth. Links are not followed.
bool FolderContainsNotebook(const QString& folder);
// True when folder directly holds one of the notebook's fixed folders.
bool IsNotebookFolder(const QString& folder);
// True when folder or one of its ancestors is a notebook folder.
bool FolderLiesInNotebook(const QString& folder);

// Sets the six folder fields of prefs from prefs.NoteFolder (empty when it is empty).
void AssignNotebookFolders(TPreferences& prefs);
// Creates the module, trash and external-files folders a notebook misses.
// Returns false when one could not be created.
bool CreateNotebookFolders(const TPreferences& prefs);

// Organizer window geometry in the module settings file. Module 1 tasks,
// 2 calendar, 3 contacts; load reads (defaults centred on the screen), !load
// writes. Left..Height stay unchanged on loading a maximised window.
void ModuleWindowGeometry(int module, int& left, int& top, int& width, int& height, bool& max, bool load);
// The same against a given file and screen size (what the above uses).
void ModuleWindowGeometry(const QString& settingsFile, int screenWidth, int screenHeight, int module, int& left,
                          int& top, int& width, int& height, bool& max, bool load);

}  // namespace notebook
