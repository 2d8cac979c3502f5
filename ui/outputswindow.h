#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class OutputsWindow;
}
class OutputHub;
class QAction;
class QMainWindow;

// View > Outputs: each configured output with its state, events sent,
// dropped and failed, and the last error; the file it came from and what
// is wrong with it. Reload reads the file again.
class OutputsWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit OutputsWindow(OutputHub *hub, QWidget *parent = nullptr);
    ~OutputsWindow() override;

    // Wires a main window to the hub: the action opens this window (made
    // when first needed), and a label in the status bar shows a short
    // warning while any output fails.
    static void install(QMainWindow *window, QAction *action, OutputHub *hub);

    static constexpr int RefreshMs = 250;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void reload();

    std::unique_ptr<Ui::OutputsWindow> m_ui;
    OutputHub *m_hub;
    QTimer m_refresh;
};
