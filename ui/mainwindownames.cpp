// The window's names for people and screen readers: the buttons' names,
// tool tips and keys, and the fields that show no text of their own.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QKeySequence>

#include <iterator>

// Two pairs of Start and Stop: the names and tool tips say which is which;
// every Tab stop has a name.
void MainWindow::labelButtons()
{
    struct Button
    {
        QAbstractButton *button;
        const char *name;
        QKeySequence keys;
    };
    const Button buttons[] = {
        {ui->pushButton_start, QT_TR_NOOP("Start link"), QKeySequence(Qt::Key_F5)},
        {ui->pushButton_stop, QT_TR_NOOP("Stop link"), QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {ui->pushButton_timerStart, QT_TR_NOOP("Start timer"), {}},
        {ui->pushButton_timerStop, QT_TR_NOOP("Stop timer"), {}},
        {ui->pushButton_timerReset, QT_TR_NOOP("Reset timer"), {}},
    };
    // The lamps lead the Tab order, read-only, as they lead the screen; then
    // the right column from the port down; then the module pages.
    QWidget *const order[] = {ui->label_onair1, ui->label_onair2, ui->label_crmmute, ui->label_studiomute,
                              ui->comboBox_serial, ui->pushButton_start, ui->pushButton_stop,
                              ui->checkBox_autoCueReset, ui->checkBox_cueToCrm, ui->checkBox_AutoCommunication,
                              ui->checkBox_EnableSetup, ui->pushButton_timerStart, ui->pushButton_timerStop,
                              ui->pushButton_timerReset, ui->pushButton_saveInternal, ui->pushButton_saveChipcard,
                              ui->tabWidget};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // Fields a screen reader would otherwise meet without a name.
    ui->lineEdit_version->setAccessibleName(tr("Console id"));
    ui->tabWidget->setAccessibleName(tr("Module places"));
    for (const Button &b : buttons) {
        const QString name = tr(b.name);
        b.button->setAccessibleName(name);
        if (b.keys.isEmpty()) {
            b.button->setToolTip(name);
            continue;
        }
        b.button->setShortcut(b.keys);
        b.button->setToolTip(QStringLiteral("%1 (%2)").arg(name, b.keys.toString(QKeySequence::NativeText)));
    }
}
