#pragma once

#include "FreqChannels.h"

#include <QDialog>
#include <QList>

namespace Ui {
class ConfigFreqChannelsDialog;
}
class QCheckBox;
class QTableWidgetItem;

// Which 5 GHz channels the radio may use: one row per channel with a checkbox (checked = allowed). Units of the
// third generation get the 20/40 MHz tables with a bandwidth choice; the others the 40 MHz tables. The dialog
// encodes the unchecked rows as the channel block the worker sends; the window owns one for its whole life.
class ConfigFreqChannelsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConfigFreqChannelsDialog(QWidget *parent = nullptr);
    ~ConfigFreqChannelsDialog() override;

    // 40 MHz list of code's table, the rows of block's exclusions unchecked.
    void showChannels40(const quint8 *block, int regionCode);
    // Third generation: keeps the block and sets the bandwidth buttons. The bandwidth byte counts as 20 MHz when it
    // is not 0; showChannels2040 then builds the matching view.
    void setChannelData(const quint8 *block, quint8 length, int regionCode, quint8 bandwidth, bool twentyOffered);
    void showChannels2040();

    static FreqChannelTable getChannelTable40(int regionCode) { return ::getChannelTable40(regionCode); }
    static FreqChannelTable getChannelTable2040(int regionCode) { return ::getChannelTable2040(regionCode); }

    void getExcludedChannels40(quint8 *block);
    void getExcludedChannels(quint8 *block, quint8 *length, bool twentyMHz);
    bool is20MHzSelected() const;

    int bandwidth() const { return m_bandwidth; }

public slots:
    void checkBoxStateChanged();

private slots:
    void on_applyButton_clicked();
    void on_closeButton_clicked();
    void on_selectButton_clicked();
    void on_Band40MHzRadioButton_clicked();
    void on_Band20MHzRadioButton_clicked();

private:
    void clearRows();
    void addRow(int frequency, bool dfs, bool checked);
    QVector<bool> checkedStates() const;
    // Whether the unchecked rows fit what the radio keeps: the 40 MHz form holds 14 exclusions.
    bool exclusionsFit(int unchecked) const;

    int m_region40 = 4;
    int m_region2040 = 0;
    int m_bandwidth = 0;
    quint8 m_block[kChannelBlockSize] = {};
    quint8 m_checkedCount = 0;
    qint8 m_listLength = 0;
    bool m_view40Form = true; // the list came from showChannels40
    QList<QTableWidgetItem *> m_frequencyItems;
    QList<QCheckBox *> m_checkBoxes;
    Ui::ConfigFreqChannelsDialog *ui;
};
