// Program entry: the engine's parts, then the application titled "Vellumkeep",
// the program's composition (vellumkeep::TProgramComposition: the organizer
// behind the notebook's organizer interface, the engine's dialogs behind the
// database components, a Qt Multimedia player behind the alarm sound), the main
// window (which reads the settings and, on a first start, asks for the
// notebook folder before it is shown), the hidden alarm window and the message loop.

#include <QApplication>

#include "app/composition/ProgramComposition.h"

int main(int argc, char* argv[]) {
    // Ends last: the components are finalised, then the engine, once the
    // windows and the organizer, which hold database components, are gone.
    vellumkeep::TEngineSetup engine;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumkeep"));
    QApplication::setOrganizationName(QStringLiteral("Quorvan"));

    vellumkeep::TProgramComposition composition(vellumkeep::MakeMediaAlarmPlayer());
    composition.Start();
    return app.exec();
}
