#pragma once
// TPreferencesDialog ("Preferences..."): the program's settings on five pages. OK
// copies every control into the settings it was given (the caller then writes
// the settings file); Cancel leaves them as they were. The six text styles are
// the exception: "Change Selected Style" writes the chosen font into its style
// at once. The notification sound can be tried here; without an audio device
// the player stays silent and nothing fails.

#include <QDialog>

#include <array>
#include <memory>

#include "notebook/logic/ProgramState.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMediaPlayer;
class QAudioOutput;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace notebook {

class TPreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // fontNames: the installed fonts as the main window lists them.
    TPreferencesDialog(TPreferences& prefs, std::array<TFontPref, 6>& fonts, const QStringList& fontNames,
                  QWidget* owner = nullptr);
    ~TPreferencesDialog() override;

    // The sound the player plays now.
    QString PlayerSource() const { return FSource; }

    QTabWidget* pages;
    // General
    QLineEdit* folderlocation;
    QCheckBox* showEB;
    QRadioButton *df, *mf;
    QCheckBox* use24;
    // Text Notes Styles
    QListWidget* ListBox1;
    QPushButton* Button1;
    // Calendar & Tasks
    QPushButton* bcolor;
    QSpinBox *fontsize, *fh, *lh, *mel;
    QLabel *la, *lp;
    QComboBox* CTFontName;
    QRadioButton *defsound, *nodefsound;
    QCheckBox *plays, *AutoRepeat, *autotasks;
    QLineEdit* soundfile;
    QPushButton *browseSoundbtn, *playBtn, *stopBtn;
    // Password Manager
    QCheckBox* dcv;
    QSpinBox* cc;
    // Spreadsheet
    QSpinBox *colc, *rowc, *gprec, *gridfontsize;
    QComboBox* GridFontName;
    QPushButton *OKBtn, *CancelBtn;

    void OKBtnClick();
    void use24Click();
    // Changes style i to font (what the font dialog's OK does).
    void ChangeStyle(int i, const QFont& font);

private:
    void BuildGeneral();
    void BuildStyles();
    void BuildCalendar();
    void BuildPasswords();
    void BuildSpreadsheet();
    void FillStyles();
    // The last-hour field's range and the unit labels of the 24- or 12-hour clock.
    void SetHourClock(bool on24);
    void Button1Click();
    void bcolorClick();
    void browseSoundbtnClick();
    void defsoundClick();
    void SetColor(int windowsColor);
    void SetSource(const QString& file);
    void Play();
    void Stop();

    TPreferences& FPrefs;
    std::array<TFontPref, 6>& FFonts;
    int FColor = 0;
    QString sound_file;  // the default sound, written to a temporary file
    QString FSource;
    QMediaPlayer* FPlayer = nullptr;  // made on first use
    QAudioOutput* FAudio = nullptr;
};

}  // namespace notebook
