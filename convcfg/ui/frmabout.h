#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

namespace korv
{

// The window showing the logo picture. As a splash (first display in a run) it has no
// button and closes itself after 3 s, raising splashFinished(); as an about box it shows
// an OK button 20 pixels from its right and bottom edges and stays until OK is pressed.
// The window is exactly as large as the logo. User-interface thread only.
class frmAbout : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Splash, About };

    static constexpr int SplashMilliseconds = 3000;
    // Logo area shown when the picture file is missing or unreadable.
    static constexpr QSize EmptyLogoSize{400, 250};

    // logoFile is the full path of "logo.bmp".
    frmAbout(Mode mode, const QString& logoFile, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }

    // Escape or closing the splash ends it early, so the device list still opens.
    void reject() override;

signals:
    // The splash time is over and the window has closed: open the device list.
    void splashFinished();

private:
    void Timer1_Timer();
    void cmdOK_Click();

    Mode m_mode;
    QLabel* m_pctlogo = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QTimer* m_timer1 = nullptr;
};

} // namespace korv
