#include "notebook/logic/OrganizerServices.h"

namespace notebook {

namespace {
TNullOrganizer gNullOrganizer;
IOrganizer* gOrganizer = nullptr;
}  // namespace

IOrganizer& Organizer() { return gOrganizer ? *gOrganizer : gNullOrganizer; }

void SetOrganizer(IOrganizer* organizer) { gOrganizer = organizer; }

}  // namespace notebook
