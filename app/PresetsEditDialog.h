#pragma once

#include <QDialog>
#include <QStringList>

namespace Ui {
class PresetsEditDialog;
}

// Collects the file(s) and the name of a LUT preset being added or modified; the window does all loading and
// checking after the dialog closes.
class PresetsEditDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PresetsEditDialog(QWidget *parent = nullptr);
    ~PresetsEditDialog() override;

    QString lutFileName() const;
    QString presetName() const;
    void setLutFileName(const QString &text);
    void setPresetName(const QString &text);
    void clearFields();
    void setFileLabel(const QString &text);
    QStringList chosenFiles() const { return m_files; }

    static void savePresetFileLocation(const QString &directory);
    static void loadPresetFileLocation(QString &directory);


private slots:
    void on_applyButton_clicked();
    void on_cancelButton_clicked();
    void on_lutBrowsePushBtn_clicked();
    void onNameEdited();

private:
    QStringList m_files;
    Ui::PresetsEditDialog *ui;
    bool m_nameEditedByUser = false;
};
