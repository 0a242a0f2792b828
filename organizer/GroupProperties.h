#pragma once
// TFGroupProperties, the "Group Properties" dialog of the password manager and
// the contacts: a title and a picture. The group pictures are drawn here, one
// per icon number (0 "ALL", 1 "TRASH", 2 "UNDEFINED", 3 and above user groups).

#include <QDialog>
#include <QIcon>
#include <QStringList>

class QLineEdit;
class QListWidget;

namespace organizer {

// The number of group pictures and the picture of an icon number (a blank
// picture for a number outside them).
int GroupIconCount();
QIcon GroupIcon(int icon);

class TFGroupProperties : public QDialog {
    Q_OBJECT
public:
    // groups: the owning module's group names, built-ins included; editIndex:
    // the group being edited (skipped by the name check), -1 for a new group;
    // iconPosition: the picture to preselect (icon - 3), -1 for the first.
    TFGroupProperties(QWidget* parent, QStringList groups, int editIndex, const QString& title, int iconPosition);

    QLineEdit* titu;
    QListWidget* ListView1;

    QString Title() const;
    // 3 + the selected picture's position, 2 with none selected.
    int Icon() const;
    void OKBtnClick();

protected:
    // With a picture to preselect, the pictures get the focus on that item;
    // the title shows its text with nothing selected.
    void showEvent(QShowEvent* event) override;

private:
    QStringList FGroups;
    int FEditIndex;
    int FIconPosition;
};

}  // namespace organizer
