#pragma once
// TFEditTask, the task dialog (new, edit, cloned), and Tftimer, the timer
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

class TFEditTask : public QDialog {
    Q_OBJECT
public:
    explicit TFEditTask(const QString& caption, QWidget* parent = nullptr);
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

class Tftimer : public QDialog {
    Q_OBJECT
public:
    explicit Tftimer(QWidget* parent = nullptr);
    // The timer from the dialog, counting from now.
    void loadTarea(TMyTareas& task, rtl::TDateTime now) const;
    void OKBtnClick();

    QLineEdit* subject;
    QSpinBox* minutes;
    QCheckBox* repeat;
    QPlainTextEdit* comments;
};

}  // namespace organizer
