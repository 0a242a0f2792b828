#pragma once
// The abstract session: one connection of the engine to one database, as the
// cursors, the field manager and the database object see it, with its
// per-session named values (the last auto-increment value the session
// generated for each column is one).
//
// Ownership: the session owns its named objects; SetObject takes the one it
// is given and frees the object it replaces. The connection itself (finding
// the shared database object, passwords, transactions) belongs to the derived
// session; the operations it must supply are the pure virtual ones below.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXSessionNamedObject {
public:
    // By name: ObjectID -1. The name is cut to 255 characters.
    explicit TCVXSessionNamedObject(std::string_view Name);
    // By object id: empty name.
    explicit TCVXSessionNamedObject(std::int32_t ObjectID);
    virtual ~TCVXSessionNamedObject() = default;
    TCVXSessionNamedObject(const TCVXSessionNamedObject&) = delete;
    TCVXSessionNamedObject& operator=(const TCVXSessionNamedObject&) = delete;

    std::int32_t ObjectID = -1;
    rtl::AnsiString Name;
};

// The last value of a sequence (an auto-increment column, keyed by the
// column definition's object id) that this session generated or stored.
class TCVXSessionNamedObjectSequenceValue : public TCVXSessionNamedObject {
public:
    using TCVXSessionNamedObject::TCVXSessionNamedObject;
    std::int64_t Value = 0;
};

class TCVXBaseSession {
public:
    TCVXBaseSession() = default;
    virtual ~TCVXBaseSession() = default;
    TCVXBaseSession(const TCVXBaseSession&) = delete;
    TCVXBaseSession& operator=(const TCVXBaseSession&) = delete;

    virtual bool GetConnected() const = 0;
    virtual void SetConnected(bool Value) = 0;
    virtual bool GetSuppressDBHeaderErrors() const = 0;
    virtual void SetSuppressDBHeaderErrors(bool Value) = 0;
    virtual void CreateDatabase() = 0;
    virtual void DeleteDatabase() = 0;
    virtual void RenameDatabase(const rtl::String& NewDatabaseFileName) = 0;
    virtual void GetTablesList(rtl::TStringList& List) = 0;
    virtual bool TableExists(const rtl::String& TableName) = 0;

    // Replaces the object of the same name (when Value's ObjectID is -1) or of
    // the same object id, then keeps Value.
    virtual void SetObject(std::unique_ptr<TCVXSessionNamedObject> Value);
    // Names compare after both are upper-cased with the engine's case mapping.
    virtual TCVXSessionNamedObject* GetObjectByName(std::string_view ObjectName) const;
    virtual TCVXSessionNamedObject* GetObjectByID(std::int32_t ObjectID) const;
    virtual void DeleteObject(std::int32_t ObjectID);

    virtual void StartTransaction() = 0;
    virtual void Commit(bool DoFlushBuffers) = 0;
    virtual void Rollback() = 0;
    virtual void FlushBuffers() = 0;

    rtl::String DatabaseName;
    rtl::String DatabaseFileName;
    rtl::String SessionName;
    std::int32_t SessionID = -1;  // set on connecting
    bool InTransaction = false;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool MultiUser = false;
    bool InMemory = false;
    std::int32_t MaxSessionCount = 0;
    bool RepairNeeded = false;

private:
    std::vector<std::unique_ptr<TCVXSessionNamedObject>> FObjects;
};

}  // namespace dbengine
