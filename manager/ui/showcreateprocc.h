#pragma once

// Progress window shown while the ports are built at start. The builder runs
// on the main thread, so each step repaints at once.

#include <QDialog>

class QLabel;
class QProgressBar;

namespace korv
{

class Tshowcreateprocw : public QDialog
{
    Q_OBJECT
public:
    explicit Tshowcreateprocw(QWidget* parent = nullptr);

    int AllDevNum() const { return m_all; }
    // Sets the bar's maximum and refreshes.
    void setAllDevNum(int count);
    int ProcessDev() const { return m_done; }
    QString CurrSerialName() const { return m_name; }

    // One more port (name) is being built: count, name, bar, repaint.
    void StepProgress(const QString& portName);

    QLabel* UI_ShowCurrSerialName() const { return m_nameLabel; }
    QLabel* UI_ShowCreateVSPNum() const { return m_numLabel; }
    QProgressBar* progressBar() const { return m_bar; }

private:
    void refresh();

    int m_all = 0;
    int m_done = 0;
    QString m_name;
    QProgressBar* m_bar = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_numLabel = nullptr;
};

} // namespace korv
