#pragma once
// The password generator: its rules (TPassGenRules, no widgets) and its dialog
// TPasswordGeneratorDialog. Characters are drawn from the operating system's random source.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace notebook {

struct TPassGenRules {
    bool LowerCase = true, UpperCase = true, Numbers = true, Specials = true;
    // Lower case, upper case, digits, then the 22 special characters, as chosen.
    QString CharacterSet() const;
    // A password of length characters drawn independently and uniformly from the set;
    // empty when no group is chosen.
    QString Generate(int length) const;
    static QString LengthCaption(int length);
};

class TPasswordGeneratorDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordGeneratorDialog(QWidget* owner = nullptr);
    QLineEdit* pa;
    QCheckBox *uc, *lc, *nu, *sc;
    QSlider* le;
    QLabel* cl;
    // "Generate"; warns when no group is chosen.
    void GenerateClick();
    // "&OK"; warns and stays open when the password is empty.
    void OkClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void UpdateLength();
    int FMinWidth = 0, FHeight = 0;
};

}  // namespace notebook
