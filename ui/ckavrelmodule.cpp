#include "ckavrelmodule.h"

#include "keptbytebox.h"
#include "ui_ckavrelmodule.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalBlocker>

CKavrelModule::CKavrelModule(QWidget *parent, int moduleType, int moduleNumber)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::CKavrelModule>())
    , m_record(moduleNumber)
    , m_moduleNumber(moduleNumber)
{
    m_ui->setupUi(this);

    m_boxes = {
        m_ui->checkBox_1,
        m_ui->checkBox_2,
        m_ui->checkBox_3,
        m_ui->checkBox_4,
        m_ui->checkBox_5,
        m_ui->checkBox_6,
        m_ui->checkBox_7,
        m_ui->checkBox_8,
        m_ui->checkBox_9,
        m_ui->checkBox_10,
        m_ui->checkBox_11,
        m_ui->checkBox_12,
        m_ui->checkBox_13,
        m_ui->checkBox_14,
        m_ui->checkBox_15,
        m_ui->checkBox_16,
        m_ui->checkBox_17,
        m_ui->checkBox_18,
        m_ui->checkBox_19,
        m_ui->checkBox_20,
        m_ui->checkBox_21,
        m_ui->checkBox_22,
        m_ui->checkBox_23,
        m_ui->checkBox_24,
        m_ui->checkBox_25,
        m_ui->checkBox_26,
        m_ui->checkBox_27,
        m_ui->checkBox_28,
        m_ui->checkBox_29,
    };

    // The labels live with the record's option table, so the page and the
    // type-2 set can never disagree about what option n is.
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n)
        m_boxes[n - 1]->setText(QCoreApplication::translate("CKavrelModule", ModuleSetupRecord::label(n)));

    // Any change of a box's state is the operator's, whatever made it:
    // mouse, keyboard or a screen reader's toggle action (which toggles
    // without a click). Filling the page from a payload blocks the boxes'
    // signals, so nothing received is sent back.
    for (QCheckBox *box : m_boxes)
        connect(box, &QCheckBox::stateChanged, this, &CKavrelModule::checkboxChanged);

    // Made with the page, so it takes the palette the page is given.
    m_notKnownLabel = new QLabel(tr("Not known: no link"), this);
    m_notKnownLabel->setObjectName(QStringLiteral("label_notKnown"));
    // Below the right column, clear of every option.
    m_notKnownLabel->setGeometry(260, 385, 190, 21);
    m_notKnownLabel->hide();

    setModuleType(moduleType);
}

CKavrelModule::~CKavrelModule() = default;

void CKavrelModule::setModuleSettings(const QByteArray &payload)
{
    m_notKnownLabel->hide();
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n) {
        // A short payload leaves the boxes past its end as they are.
        if (ModuleSetupRecord::payloadHasOption(payload, n)) {
            const QSignalBlocker blocker(m_boxes[n - 1]);
            m_boxes[n - 1]->setChecked(ModuleSetupRecord::payloadOption(payload, n));
        }
    }
}

void CKavrelModule::setOptionBytes(const OptionBytes &bytes)
{
    m_notKnownLabel->hide();
    m_kept = bytes;
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n)
        KeptByteBox::show(m_boxes[n - 1], bytes[n - 1]);
}

CKavrelModule::OptionBytes CKavrelModule::optionBytes() const
{
    OptionBytes bytes{};
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n)
        bytes[n - 1] = KeptByteBox::byte(m_boxes[n - 1], m_kept[n - 1]);
    return bytes;
}

void CKavrelModule::setModuleType(int moduleType)
{
    if (moduleType == m_moduleType)
        return;
    m_moduleType = moduleType;
    // The type only hides; hidden boxes keep taking part in every record.
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n) {
        const QSignalBlocker blocker(m_boxes[n - 1]);
        m_boxes[n - 1]->setChecked(false);
        m_boxes[n - 1]->setHidden(!ModuleSetupRecord::isShown(n, moduleType));
    }

    // An empty place says so rather than showing a blank page.
    if (moduleType == 0 && !m_emptyLabel) {
        m_emptyLabel = new QLabel(tr("No module in this place"), this);
        m_emptyLabel->setObjectName(QStringLiteral("label_empty"));
        m_emptyLabel->setGeometry(20, 10, 420, 21);
    }
    if (m_emptyLabel)
        m_emptyLabel->setHidden(moduleType != 0);
}

void CKavrelModule::showNotKnown()
{
    for (QCheckBox *box : m_boxes) {
        const QSignalBlocker blocker(box);
        box->setTristate(false);
        box->setChecked(false);
        box->setToolTip(QString());
    }
    m_notKnownLabel->show();
}

uchar *CKavrelModule::moduleSettings()
{
    return m_record.data();
}

void CKavrelModule::checkboxChanged()
{
    // A clicked box that kept another value is off or on from now on.
    for (QCheckBox *box : m_boxes)
        KeptByteBox::settleClicked(box);
    m_record.setModuleNumber(m_moduleNumber);
    for (int n = 1; n <= ModuleSetupRecord::OptionCount; ++n)
        m_record.setOption(n, m_boxes[n - 1]->isChecked());
    emit moduleSettingsChanged(m_moduleNumber);
}
