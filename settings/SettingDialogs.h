#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class FanControlDialog;
class AudioPhaseControlDialog;
class highqualitymodedialog;
class apihighqualitymodedialog;
class uplinkmodedialog;
} // namespace Ui

// The small dialogs of the Settings tab. Each chooses one value of a unit setting; the window pre-sets it with the
// unit's value, runs it and reads the choice back. None of them talks to the unit.
//
// A combo box the unit's value left without a current item keeps OK disabled until the user picks one, so an
// accepted dialog always hands back a value that has an item (never -1).

// Fan mode: 0 low speed always on, 1 low speed off for recording, 2 temperature controlled, off for recording.
class FanControlDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FanControlDialog(QWidget *parent = nullptr);
    ~FanControlDialog() override;
    // Selects item mode; a mode without an item leaves no current item.
    void setMode(quint8 mode);
    int getMode() const;

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    Ui::FanControlDialog *ui;
};

// Audio phase detection: 0 automatic, 1 ignore, 2 don't ignore.
class AudioPhaseControlDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AudioPhaseControlDialog(QWidget *parent = nullptr);
    ~AudioPhaseControlDialog() override;
    void setMode(quint8 mode);
    int getMode() const;

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    Ui::AudioPhaseControlDialog *ui;
};

// Quality of units before the third generation: 0 off, 1 on; any other value shows as off.
class highqualitymodedialog : public QDialog
{
    Q_OBJECT
public:
    explicit highqualitymodedialog(QWidget *parent = nullptr);
    ~highqualitymodedialog() override;
    void setMode(quint8 mode);
    int getMode() const;

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    Ui::highqualitymodedialog *ui;
};

// Quality of third-generation units: 0 maximum range, 1 balanced, 2 maximum quality; any other value shows as
// maximum range.
class apihighqualitymodedialog : public QDialog
{
    Q_OBJECT
public:
    explicit apihighqualitymodedialog(QWidget *parent = nullptr);
    ~apihighqualitymodedialog() override;
    void setMode(quint8 mode);
    int getMode() const;

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    Ui::apihighqualitymodedialog *ui;
};

// Broadcast (uplink) mode: 0 off, 1 on.
class uplinkmodedialog : public QDialog
{
    Q_OBJECT
public:
    explicit uplinkmodedialog(QWidget *parent = nullptr);
    ~uplinkmodedialog() override;
    void setMode(quint8 mode);
    // True for broadcast on.
    bool getMode() const;

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    Ui::uplinkmodedialog *ui;
};

// The transmitter's on-screen name, at most 10 characters typed and 10 bytes of UTF-8 handed out. Its widgets are
// built here, not from a form.
class osdnamedialog : public QDialog
{
    Q_OBJECT
public:
    // The bytes getOsdName hands out at most.
    static constexpr int kNameBytes = 10;

    explicit osdnamedialog(QWidget *parent = nullptr);
    ~osdnamedialog() override;
    // name: UTF-8 up to its terminating zero.
    void setOsdName(const char *name);
    // Writes kNameBytes bytes to out: the line edit's text as UTF-8, cut after the last whole character that fits,
    // zero-filled behind it. No terminating zero when the name fills all of them.
    void getOsdName(char *out) const;

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    // The widgets the dialog builds for itself.
    struct Form
    {
        QPushButton *applyButton = nullptr;
        QLabel *TxOsdlabel = nullptr;
        QLineEdit *TxOsdNameLineEdit = nullptr;
        QPushButton *closeButton = nullptr;
        QLabel *warningLabel = nullptr;
    };
    Form *ui;
};

// How many leading bytes of utf8 form whole characters within max bytes (a character is never cut in two).
int utf8WholePrefix(const QByteArray &utf8, int max);
