#pragma once

// The timing and picture saving every program's screenshot tour shares: steps
// run one after another on the window thread, each after its delay, and
// pictures go to <folder>/<name>.png with a "saved <path>" line on stdout.

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace korv
{

class TShotSteps : public QObject
{
public:
    explicit TShotSteps(const QString& folder, QObject* parent = nullptr);

    const QString& folder() const { return m_folder; }

    struct Step {
        int delayMs;
        std::function<void()> run;
    };
    // Adds steps, each run delayMs after the one before it (after start for the first).
    void add(std::vector<Step> steps);
    void start();

    // A picture of window. False, said on stderr, when there is none or the
    // file cannot be written.
    bool save(QWidget* window, const QString& name) const;
    // The part of the screen holding window and an open popup menu (menus are
    // windows of their own, so grabbing window alone misses them).
    bool saveScreen(QWidget* window, const QString& name) const;

private:
    void runStep(std::size_t index);
    bool write(const QPixmap& picture, const QString& name) const;

    QString m_folder;
    std::vector<Step> m_steps;
};

} // namespace korv
