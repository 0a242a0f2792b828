// Program entry: the engine's parts, then the application titled "Vellumkeep",
// the program's composition (vellumkeep::TProgramComposition: the organizer
// behind the notebook's organizer interface, the engine's dialogs behind the
// database components, a Qt Multimedia player behind the alarm sound), the main
// window (which reads the settings and, on a first start, asks for the
// notebook folder before it is shown), the hidden alarm window and the message loop.

#include <QApplication>

#include "app/composition/ProgramComposition.h"
#include "dbengine/components/CVXEngineDialogs.h"
#include "dbengine/components/CVXMain.h"
#include "notebook/logic/OrganizerServices.h"

int main(int argc, char* argv[]) {
    vellumkeep::InstallEngine();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumkeep"));
    QApplication::setOrganizationName(QStringLiteral("Quorvan"));

    vellumkeep::TProgramComposition composition(vellumkeep::MakeMediaAlarmPlayer());
    composition.Start();
    const int result = app.exec();
    notebook::SetOrganizer(nullptr);
    dbengine::SetEngineDialogs(nullptr);
    // Closes every database component's connection while the engine is still up.
    dbengine::FinalizeComponents();
    return result;
}
