#pragma once

// System-wide hot key Ctrl+Alt+F11 (shortcut value 0xC07A) as an X11 key grab
// on the root window through xcb. Other platforms (Wayland without X, the
// offscreen platform of tests) have no system-wide grab: registering fails.
// Main thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace korv
{

class THotKeyManager : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit THotKeyManager(QObject* parent = nullptr);
    ~THotKeyManager() override;

    // Grabs Ctrl+Alt+F11 (with and without Num Lock / Caps Lock). False when
    // the key is taken by another client or the platform has no grab.
    bool registerHotKey();
    void unregisterHotKey();
    bool isRegistered() const { return m_keycode != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void hotKeyPressed();

private:
    unsigned m_keycode = 0;
};

} // namespace korv
