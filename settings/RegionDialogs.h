#pragma once

#include "DeviceTypes.h"

#include <QDialog>

namespace Ui {
class Configuration;
class apiconfiguration;
class lyraxconfiguration;
}

// The region dialogs, one per code set (see RegionCodes.h). None sends anything: the window runs one modally and
// then asks it for the chosen code. A get that yields no code gives -1, and then OK is never enabled, so a dialog
// accepted by the user always has a code.

// First and second generation: a country box and, for Japan, an indoor/outdoor box.
class Configuration : public QDialog
{
    Q_OBJECT
public:
    explicit Configuration(QWidget *parent = nullptr);
    ~Configuration() override;

    void setRegion(qint8 code);
    int getRegion();
    // Height 91 for Japan (codes 2 and 7, country index 2), else 61.
    void resizeAreaGroupBox(int value);


private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();
    void on_countryComboBox_currentIndexChanged(int index);

private:
    Ui::Configuration *ui;
};

// Third generation, and fourth generation with a radio below 7.7: one box of six regions.
class apiconfiguration : public QDialog
{
    Q_OBJECT
public:
    explicit apiconfiguration(QWidget *parent = nullptr);
    ~apiconfiguration() override;

    void setRegion(qint8 code);
    int getRegion();


private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    Ui::apiconfiguration *ui;
};

// Fourth generation with a radio of 7.7 or later: the full list of twelve regions, or the two-item Japan list.
class lyraxconfiguration : public QDialog
{
    Q_OBJECT
public:
    explicit lyraxconfiguration(QWidget *parent = nullptr);
    ~lyraxconfiguration() override;

    void fillRegionList(quint8 code);
    void fillJapanRegionList(const FwVersion3 &radioVersion, quint8 code);
    int getRegion();
    int getJapanRegion(const FwVersion3 &radioVersion);


private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();

private:
    void emptyList();
    Ui::lyraxconfiguration *ui;
};
