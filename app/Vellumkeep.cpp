// Program entry and composition root: installs the implementations of the
// interfaces the lower layers declare (the SQL engine behind the database
// engine's expression hooks), then the application titled "Vellumkeep", the main
// window (which reads the settings and, on a first start, asks for the notebook
// folder before it is shown), the hidden alarm window and the message loop.

#include <QApplication>

#include "dbengine/sql/CVXSQLEngine.h"
#include "notebook/MAIN.h"
#include "notebook/logic/OrganizerServices.h"

int main(int argc, char* argv[]) {
    dbengine::InstallSQLEngine();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumkeep"));
    QApplication::setOrganizationName(QStringLiteral("Quorvan"));

    notebook::TMainForm mainForm;
    mainForm.FormCreate();
    notebook::Organizer().CreateAlarmWindow();
    mainForm.show();
    return app.exec();
}
