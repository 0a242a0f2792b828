/*
 * Presents the store's filtered records to a Qt view as a read-only table. The view takes its row
 * count from the records known so far and pulls in more through canFetchMore and fetchMore, while
 * each cell request goes back to the store by row number. A row number therefore holds only until
 * the store changes, after which Reset must run.
 */
#include "organizer/logic/ContactsModel.h"

#include "organizer/logic/ContactsLogic.h"

namespace organizer {

TContactsModel::TContactsModel(IContactsStore& store, QObject* parent) : QAbstractTableModel(parent), FStore(store) {}

int TContactsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !FStore.Active() ? 0 : FStore.KnownRecordCount();
}

bool TContactsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && FStore.Active() && FStore.CanFetchMore();
}

void TContactsModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    // How many rows a fetch brings is known only once they are read; the
    // rows before them stay as they were, so the view hears of them after.
    const int before = rowCount();
    FStore.FetchMore();
    const int after = rowCount();
    // With 40 rows known before and 100 after, rows 40 to 99 are announced. A fetch that finds
    // nothing must announce nothing, because the range would end before it starts.
    if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        endInsertRows();
    }
}

int TContactsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kContactColumnCount;
}

bool TContactsModel::Shows(int row) const {
    // Tests the known count rather than RecordCount, which could make a store read on through its
    // records just to check one row.
    return row >= 0 && FStore.Active() && row < FStore.KnownRecordCount();
}

TContact TContactsModel::RecordAt(int row) const { return Shows(row) ? FStore.Record(row) : TContact(); }

int TContactsModel::RowOf(TContactId id) const { return FStore.RecNoOf(id); }

QVariant TContactsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= kContactColumnCount) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QVariant();
    if (!Shows(index.row())) return QVariant();
    return FStore.FieldText(index.row(), ContactColumn(index.column()).Field);
}

QVariant TContactsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kContactColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(ContactColumn(section).Title);
}

void TContactsModel::Reset() {
    beginResetModel();
    endResetModel();
}

}  // namespace organizer
