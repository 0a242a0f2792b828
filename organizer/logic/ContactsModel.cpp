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
    if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        endInsertRows();
    }
}

int TContactsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kContactColumnCount;
}

const TContact* TContactsModel::Cached(int row) const {
    if (row < 0 || !FStore.Active() || row >= FStore.KnownRecordCount()) return nullptr;
    if (row != FCachedRow) {
        FCached = FStore.Record(row);
        FCachedRow = row;
    }
    return &FCached;
}

TContact TContactsModel::RecordAt(int row) const {
    const TContact* c = Cached(row);
    return c ? *c : TContact();
}

int TContactsModel::RowOf(TContactId id) const { return FStore.RecNoOf(id); }

QVariant TContactsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= kContactColumnCount) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QVariant();
    const TContact* c = Cached(index.row());
    return c ? QVariant(c->AsString(ContactColumn(index.column()).Field)) : QVariant();
}

QVariant TContactsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kContactColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(ContactColumn(section).Title);
}

void TContactsModel::Reset() {
    beginResetModel();
    FCachedRow = -1;
    FCached = TContact();
    endResetModel();
}

}  // namespace organizer
