#pragma once
// TTaskDialog, the task dialog (new, edit, cloned), and TTimerDialog, the timer
// dialog. Both refuse a blank subject and stay open; the tasks window reads the
// result with loadTarea after OK.

#include <QDialog>

#include "organizer/logic/TasksLogic.h"

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTimeEdit;

namespace organizer {

class TTaskDialog : public QDialog {
    Q_OBJECT
public:
    explicit TTaskDialog(const QString& caption, QWidget* parent = nullptr);
    void init(const TMyTareas& task);
    void loadTarea(TMyTareas& task) const;
    void OKBtnClick();
    void alldaysClick();

    QLineEdit* subject;
    QPlainTextEdit* comments;
    QDateEdit *startDate, *dueDate;
    QTimeEdit *startTime, *dueTime;
    QCheckBox* showNotification;
    QSpinBox* minutesBefore;
    QCheckBox* days[7];
    QCheckBox* alldays;
};

class TTimerDialog : public QDialog {
    Q_OBJECT
public:
    explicit TTimerDialog(QWidget* parent = nullptr);
    // The timer from the dialog, counting from now.
    void loadTarea(TMyTareas& task, rtl::TDateTime now) const;
    void OKBtnClick();

    QLineEdit* subject;
    QSpinBox* minutes;
    QCheckBox* repeat;
    QPlainTextEdit* comments;
};

}  // namespace organizer
