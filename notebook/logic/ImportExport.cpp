#include "notebook/logic/ImportExport.h"

#include "notebook/logic/global.h"

namespace notebook {

bool TImportExportCommands::ImportNotesEnabled(int folderKind) { return folderKind == kindNoteFolder; }

bool TImportExportCommands::ExportNotesEnabled(int childCount, int listSelectionCount) {
    return childCount > 0 || listSelectionCount > 0;
}

bool TImportExportCommands::ListExportNotesEnabled(int folderKind, bool itemSelected) {
    return folderKind == kindNoteFolder && itemSelected;
}

}  // namespace notebook
