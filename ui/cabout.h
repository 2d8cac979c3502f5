#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CAbout;
}

// The product's name, version, credits and disclaimer; nothing to operate.
class CAbout final : public QDialog
{
    Q_OBJECT

public:
    explicit CAbout(QWidget *parent = nullptr);
    ~CAbout() override;

private:
    std::unique_ptr<Ui::CAbout> m_ui;
};
