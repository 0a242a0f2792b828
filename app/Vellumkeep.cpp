// Program entry: the application titled "Vellumkeep", the main window (which reads
// the settings and, on a first start, asks for the notebook folder before it is
// shown), the hidden alarm window, then the message loop.

#include <QApplication>

#include "notebook/MAIN.h"
#include "notebook/logic/OrganizerServices.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumkeep"));
    QApplication::setOrganizationName(QStringLiteral("Quorvan"));

    notebook::TMainForm mainForm;
    mainForm.FormCreate();
    notebook::Organizer().CreateAlarmWindow();
    mainForm.show();
    return app.exec();
}
