#pragma once
// TContactPages: the three pages of contact fields, "Main", "Address & Note"
// and "Internet", shown below the contacts grid and in the contact dialog.
// They edit a copy of one record: LoadFrom fills them, ReadInto hands the
// typed values back; whoever shows them posts. Birthday is read-only: a click
// on it asks the owner (BirthdayClicked). The group combo box is the owner's
// to fill and follow.

#include <QTabWidget>

#include <array>

#include "organizer/logic/ContactsStore.h"

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;

namespace organizer {

class TContactPages : public QTabWidget {
    Q_OBJECT
public:
    explicit TContactPages(QWidget* parent);

    void LoadFrom(const TContact& contact);
    // The record with the values typed; its group and identity unchanged.
    TContact ReadInto(const TContact& contact) const;
    // Whether a value was typed since the last LoadFrom.
    bool Modified() const { return FModified; }
    void SetBirthday(bool has, rtl::TDateTime date);
    void SetEnabledFields(bool enabled);

    // One edit per string field (Address and Note are memos, held apart).
    QLineEdit* Edit(int field) const { return FEdits[static_cast<std::size_t>(field)]; }
    QPlainTextEdit* Address;
    QPlainTextEdit* Note;
    QLineEdit* Birthday;
    QComboBox* grupos;

signals:
    void BirthdayClicked();
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* AddEdit(QFormLayout* form, const QString& label, int field);
    std::array<QLineEdit*, kContactFieldCount> FEdits{};
    bool FModified = false;
    bool FLoading = false;
    bool FHasBirthday = false;
    rtl::TDateTime FBirthday = 0;
};

// Fills a group combo box with the names and pictures of groups (the list
// without "ALL") and selects position (none for -1).
void FillGroupCombo(QComboBox* combo, const QStringList& names, const std::vector<int>& icons, int position);

}  // namespace organizer
