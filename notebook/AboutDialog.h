#pragma once
// The About box ("About Vellumkeep") and the program icon it shows.

#include <QDialog>
#include <QIcon>

namespace notebook {

// The program icon, drawn once (no image file needed).
QIcon ProgramIcon();

class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit TAboutDialog(QWidget* parent = nullptr);
};

}  // namespace notebook
