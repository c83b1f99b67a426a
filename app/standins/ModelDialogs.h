#pragma once

#include <QDialog>

// Partly built: will let the user name the model of a unit that cannot report it. For now it only keeps the model
// code (0 to 13 a first-generation model, 14 none) the window hands it and answers it back.
class SelectVornModelDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SelectVornModelDialog(QWidget *parent = nullptr) : QDialog(parent) {}

    int selectedModelCode() const { return (m_code >= 0 && m_code <= 13) ? m_code : 14; }
    void setSelectedModelCode(int code) { m_code = code; }

private:
    int m_code = 14;
};

// Partly built: will let the user pick one of the first-generation product lines. For now it only keeps the index
// (-1 nothing, 0 the original line, 1 the DAX line).
class OriginalVornModelSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OriginalVornModelSelectDialog(QWidget *parent = nullptr) : QDialog(parent) {}

    int modelIndex() const { return m_index; }
    void setModelIndex(int index) { m_index = (index >= 0 && index <= 1) ? index : -1; }

private:
    int m_index = -1;
};

// Partly built: will show how to put the unit into its DFU bootloader by hand (the picture for the model); for now it
// keeps the model it was set up for. Closing it cancels the upgrade that waits for the user.
class OriginaVornResetlUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OriginaVornResetlUpdateDialog(QWidget *parent = nullptr) : QDialog(parent) {}

    void showInstructionImageForModel(int modelId) { m_modelId = modelId; }
    int instructionModelId() const { return m_modelId; }

signals:
    void cancelUpgrade();

protected:
    void closeEvent(QCloseEvent *event) override
    {
        emit cancelUpgrade();
        QDialog::closeEvent(event);
    }

private:
    int m_modelId = 0;
};
