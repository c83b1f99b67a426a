/*
 * Lets the user pick LUT files and a preset name, and holds both until the caller reads them
 * through the accessors. Browsing starts in the folder remembered in QSettings, stores the new one
 * and suggests a name from the first file. A single flag, set by typing and reset when the caller
 * fills or clears the name, decides whether that suggestion may replace the name.
 */
#include "PresetsEditDialog.h"

#include "ui_presetseditdialog.h"

#include "Prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

PresetsEditDialog::PresetsEditDialog(QWidget *parent) : QDialog(parent), ui(new Ui::PresetsEditDialog)
{
    // setupUi names the dialog "PresetsEditDialog" only when it has no name yet, and connects the buttons by name.
    ui->setupUi(this);
    // textEdited is emitted for the user's typing but not for setText(), so names filled in by
    // code do not count as the user's own.
    connect(ui->PresetNameLineEdit, &QLineEdit::textEdited, this, &PresetsEditDialog::onNameEdited);
}

PresetsEditDialog::~PresetsEditDialog()
{
    delete ui;
}

QString PresetsEditDialog::lutFileName() const
{
    return ui->LUTFilenameLineEdit->text();
}

QString PresetsEditDialog::presetName() const
{
    return ui->PresetNameLineEdit->text();
}

void PresetsEditDialog::setLutFileName(const QString &text)
{
    ui->LUTFilenameLineEdit->setText(text);
}

void PresetsEditDialog::setPresetName(const QString &text)
{
    ui->PresetNameLineEdit->setText(text);
    m_nameEditedByUser = false;
}

void PresetsEditDialog::clearFields()
{
    ui->LUTFilenameLineEdit->clear();
    ui->PresetNameLineEdit->clear();
    m_nameEditedByUser = false;
}

void PresetsEditDialog::setFileLabel(const QString &text)
{
    ui->label->clear();
    ui->label->setText(text);
}

void PresetsEditDialog::savePresetFileLocation(const QString &directory)
{
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    s.setValue(QStringLiteral("PresetFileLocation"), directory);
}

void PresetsEditDialog::loadPresetFileLocation(QString &directory)
{
    QSettings s(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    s.beginGroup(QStringLiteral("Settings"));
    // With nothing stored, directory keeps the value the caller gave it.
    if (s.contains(QStringLiteral("PresetFileLocation")))
        directory = s.value(QStringLiteral("PresetFileLocation")).toString();
}

void PresetsEditDialog::on_applyButton_clicked()
{
    accept();
}

void PresetsEditDialog::on_cancelButton_clicked()
{
    reject();
}

void PresetsEditDialog::onNameEdited()
{
    m_nameEditedByUser = true;
}

void PresetsEditDialog::on_lutBrowsePushBtn_clicked()
{
    QString start;
    loadPresetFileLocation(start);
    const QStringList chosen = Prompts::instance().openFileNames(
        this, QStringLiteral("Select one or more files to open"), start,
        QStringLiteral("LUT Files (*.dat *.3dl *.cube *.lut *.m3d *.mga);;All Files (*.*)"));
    // A cancelled file dialog returns an empty list and leaves the earlier choice standing; the
    // fields are then filled from that one.
    if (!chosen.isEmpty())
        m_files = chosen;
    if (m_files.isEmpty())
        return;
    // Only the first file is shown and used for the folder and the name; the others are available
    // through chosenFiles().
    const QString first = m_files.first();
    savePresetFileLocation(QFileInfo(first).absolutePath());
    ui->LUTFilenameLineEdit->setText(first);
    if (!m_nameEditedByUser) {
        const QString fileName = first.mid(first.lastIndexOf(QLatin1Char('/')) + 1);
        // Cuts at the first dot, not the last: "/luts/Film.Warm.cube" gives "Film".
        ui->PresetNameLineEdit->setText(fileName.section(QLatin1Char('.'), 0, 0));
    }
}
