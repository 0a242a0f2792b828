#pragma once
// TRepetitionDialog, the repetition dialog: kind, interval, weekdays or monthly mode,
// and the end of the rule. Every change updates repitenota and the caption (its
// description) at once. OK closes with Accepted, "Clear" with kAbort after the
// rule left CalendarNotes. Decisions live in CalendarEdit.h.

#include <QDialog>

#include "organizer/logic/CalendarEdit.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace organizer {

class TRepetitionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAbort = 3;

    explicit TRepetitionDialog(QWidget* parent = nullptr);
    void init(const TMyNota& nota);
    void showRepiteNote();
    void OKBtnClick();
    void clearBtnClick();

    TMyNota repitenota;

    QComboBox* repite;
    QSpinBox* lapso;
    QLabel* unit;
    QWidget *repeatOn, *repeatBy;
    QCheckBox* days[7];
    QCheckBox* alldays;
    QRadioButton *dm, *dw;
    QLineEdit* desde;
    QRadioButton *foreverBtn, *repeticiones, *hastar;  // "forever" is a Qt keyword
    QSpinBox* numero;
    QDateEdit* hasta;

private:
    void Changed();
    bool FShowing = false;
};

}  // namespace organizer
