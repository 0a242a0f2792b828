/*
 * Keeps a session's named objects in one owning list, searched from the front by name or by object
 * id, where storing an object first drops the one it replaces.
 */
#include "dbengine/core/CVXSession.h"

#include <algorithm>

#include "dbengine/storage/CVXMetadata.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

TCVXSessionNamedObject::TCVXSessionNamedObject(std::string_view Name)
    : Name(Name.substr(0, kShortStringMax)) {}

TCVXSessionNamedObject::TCVXSessionNamedObject(std::int32_t ObjectID) : ObjectID(ObjectID) {}

void TCVXBaseSession::SetObject(std::unique_ptr<TCVXSessionNamedObject> Value) {
    if (!Value) return;
    // An ObjectID of -1 marks an object keyed by its name; with another id the name is not looked
    // at.
    const TCVXSessionNamedObject* old =
        Value->ObjectID == -1 ? GetObjectByName(Value->Name) : GetObjectByID(Value->ObjectID);
    if (old)
        FObjects.erase(std::find_if(FObjects.begin(), FObjects.end(),
                                    [old](const auto& o) { return o.get() == old; }));
    FObjects.push_back(std::move(Value));
}

TCVXSessionNamedObject* TCVXBaseSession::GetObjectByName(std::string_view ObjectName) const {
    const rtl::AnsiString wanted = rtl::UpperCaseA(ObjectName);
    for (const auto& o : FObjects)
        if (rtl::UpperCaseA(o->Name) == wanted) return o.get();
    return nullptr;
}

TCVXSessionNamedObject* TCVXBaseSession::GetObjectByID(std::int32_t ObjectID) const {
    for (const auto& o : FObjects)
        if (o->ObjectID == ObjectID) return o.get();
    return nullptr;
}

void TCVXBaseSession::DeleteObject(std::int32_t ObjectID) {
    const auto it =
        std::find_if(FObjects.begin(), FObjects.end(), [ObjectID](const auto& o) { return o->ObjectID == ObjectID; });
    // Erasing destroys the object, so pointers to it from earlier lookups dangle afterwards; an
    // unknown id is ignored.
    if (it != FObjects.end()) FObjects.erase(it);
}

}  // namespace dbengine
