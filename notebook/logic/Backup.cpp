#include "notebook/logic/Backup.h"

#include "notebook/logic/SharedRoutines.h"

namespace notebook {

QString TBackupCommands::DefaultArchiveName(rtl::TDateTime today) const {
    QString date = FormatShortDate(today, FPrefs.AgendaMontFirst);
    date.replace(u'/', u'-');
    return date + u'_' + FolderName(FPrefs.NoteFolder);
}

}  // namespace notebook
