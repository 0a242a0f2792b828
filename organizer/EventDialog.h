#pragma once
// TEventDialog, the event editor of a calendar slot: text, colour, style, end
// time, notification, repetition (through TRepetitionDialog), delete, and the
// one-event clipboard. OK closes with Accepted, Delete and Cut with kAbort; the
// calendar reads the result with ReadNote. Decisions live in CalendarEdit.h.

#include <QDialog>

#include "organizer/logic/CalendarEdit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace organizer {

class TEventDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAbort = 3;  // the dialog's abort result: delete the event

    explicit TEventDialog(QWidget* parent = nullptr);
    void init(const TMyNota& nota, const QStringList& dayTimes, bool pasting);
    TMyNota ReadNote() const;

    void OKBtnClick();
    void deletebtnClick();
    void cutEventBtnClick();
    void copyEventBtnClick();
    void pasteEventBtnClick();
    // Sets the event colour (the colour dialog's answer).
    void SetColor(int color);
    void repiteClick();
    void displayRepiteOptions();

    rtl::TDateTime Day = 0;
    int h = 0, m = 0;
    TMyNota notab;
    QStringList FDayTimes;

    QLabel* LFrom;
    QComboBox* horas;
    QPlainTextEdit* mnote;
    QPushButton* bcolor;
    QCheckBox *cbold, *citalic, *calarm, *repite;
    QSpinBox* alarmtime;
    QPushButton* deletebtn;
    QToolButton *cutEventBtn, *copyEventBtn, *pasteEventBtn;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyStyle();
    void LimitText();
    void ChooseColor();
    int FColor = 0;
};

}  // namespace organizer
