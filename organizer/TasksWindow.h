#pragma once
// TTasksWindow, the Tasks & Timers window: a grid of tasks and timers over the
// details of the selected one, and the toolbar commands. The window owns the
// module's TTasksLogic; decisions and the file live there. The user's close only
// minimizes it when minclose is set and terminar is not, so alarms go on.

#include <QMainWindow>

#include <memory>

#include "organizer/logic/Clock.h"
#include "organizer/logic/TasksLogic.h"

class QTableWidget;

namespace organizer {

class IOrganizerHost;
class TAlarmViewer;

class TTasksWindow : public QMainWindow {
    Q_OBJECT
public:
    TTasksWindow(std::unique_ptr<TTasksLogic> logic, IOrganizerHost& host, const IClock& clock);
    ~TTasksWindow() override;

    TTasksLogic& Logic() { return *FLogic; }
    std::vector<TMyTareas>& tareas() { return FLogic->tareas; }
    bool terminar = false;

    QTableWidget* recordslist;
    TAlarmViewer* viewer;

    void displayrecords();
    void recordslistClick();
    void saverecords() { FLogic->saverecords(); }
    // Selects the entry's row (nothing for an index that names no entry) and shows its details.
    void SelectEntry(int index);

    void newTaskbtnClick();
    void timerbtnClick();
    void EditTaskClick();
    void delTaskClick();
    void cloneTaskClick();
    void clearAllTasksClick();
    void ChangePasswordClick();
    void ToolButton1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ajustaColumnas();
    int CurrentEntry() const;
    void StoreGeometry();
    std::unique_ptr<TTasksLogic> FLogic;
    IOrganizerHost& FHost;
    const IClock& FClock;
};

}  // namespace organizer
