#pragma once
// TContactsModel: the grid's view of the contacts store, one row per record
// the store shows (in the index order), one column per grid column (the 18
// of ContactColumn). Read-only. The store is the caller's and must outlive
// the model; after a change of the store's records or filter, call Reset.
// The model keeps no values: each cell is the store's text of the moment.

#include <QAbstractTableModel>

#include "organizer/logic/ContactsStore.h"

namespace organizer {

class TContactsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TContactsModel(IContactsStore& store, QObject* parent = nullptr);

    // The rows the store knows so far; the view asks for more as it scrolls
    // to the end (canFetchMore/fetchMore).
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The store's records or filter changed: the view reads everything again.
    void Reset();
    // The record shown in row; Id -1 when row is outside.
    TContact RecordAt(int row) const;
    // The row of a record, -1 when it is not shown.
    int RowOf(TContactId id) const;

private:
    bool Shows(int row) const;
    IContactsStore& FStore;
};

}  // namespace organizer
