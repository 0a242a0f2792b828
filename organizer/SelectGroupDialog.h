#pragma once
// TSelectGroupDialog, "Select Group": the password manager's groups without "ALL" and "TRASH".

#include <QDialog>
#include <QStringList>

#include <vector>

class QListWidget;

namespace organizer {

class TSelectGroupDialog : public QDialog {
    Q_OBJECT
public:
    // groups and icons: the password manager's whole list (built-ins included).
    TSelectGroupDialog(QWidget* parent, const QStringList& groups, const std::vector<int>& icons);
    QListWidget* grupos;
};

// The chosen group index (list position + 2) after OK, -1 after Cancel.
int SelectGroup(const QStringList& groups, const std::vector<int>& icons);

}  // namespace organizer
