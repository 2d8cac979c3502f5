#pragma once

#include "modulesetuprecord.h"

#include <QByteArray>
#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QLabel;

namespace Ui {
class CKavrelModule;
}

// The setup page of one console module: one check box per option of the
// module setup record, showing only the options its module type has.
// Every click rebuilds the whole record and announces it; filling the page
// from a received payload announces nothing.
class CKavrelModule final : public QWidget
{
    Q_OBJECT

public:
    CKavrelModule(QWidget *parent, int moduleType, int moduleNumber);
    ~CKavrelModule() override;

    // Sets every box from a received payload (option n at byte n; any
    // non-zero byte is on). Byte 0 is not read.
    void setModuleSettings(const QByteArray &payload);

    // The record of the last click, owned by the page.
    uchar *moduleSettings();
    // The same record as a value.
    QByteArray moduleRecord() const { return m_record.toByteArray(); }

    int moduleType() const { return m_moduleType; }

    // Shows the options of another module type, all off: whatever the page
    // showed belonged to the module that was there before.
    void setModuleType(int moduleType);

    // Option n's byte at [n - 1], as a setup file holds it.
    using OptionBytes = std::array<quint8, ModuleSetupRecord::OptionCount>;

    // Shows a setup file's bytes: 0 off, 1 on, and any other value partly
    // checked, its value kept (and told in the box's tool tip) until the
    // box is clicked, which makes it off or on like any box.
    void setOptionBytes(const OptionBytes &bytes);
    // The bytes shown: kept values where no click has changed them.
    OptionBytes optionBytes() const;

    // No link: every box unchecked and the page marked as not known, until
    // the next payload arrives.
    void showNotKnown();

signals:
    void moduleSettingsChanged(int module_nr);

public slots:
    void checkboxChanged();

private:
    std::unique_ptr<Ui::CKavrelModule> m_ui;
    // Position n - 1 holds the box of option n; hidden boxes stay in here.
    std::array<QCheckBox *, ModuleSetupRecord::OptionCount> m_boxes{};
    ModuleSetupRecord m_record;
    OptionBytes m_kept{};
    QLabel *m_emptyLabel = nullptr;
    QLabel *m_notKnownLabel = nullptr;
    const int m_moduleNumber;
    int m_moduleType = -1;
};
