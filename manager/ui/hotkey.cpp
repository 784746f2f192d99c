/*
 * Registers a system-wide Ctrl+Alt+F11 key through xcb and turns its presses into the
 * hotKeyPressed signal. registerHotKey finds the X connection, the first screen's root window and
 * the keycode of the F11 keysym, then grabs that key on the root for four modifier sets. Only
 * after every grab succeeds does it store the keycode and install itself as a native event filter.
 * nativeEventFilter then matches key presses against that keycode, and unregisterHotKey undoes the
 * grabs and the filter. A nonzero m_keycode marks the registered state.
 */
#include "manager/ui/hotkey.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace korv
{

namespace
{

constexpr xcb_keysym_t kKeysymF11 = 0xffc8;
// Both Control and Mod1 (Alt) must be held. Every grab adds one of kIgnored's masks to this set.
constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
// Lock and Num Lock (Mod2) must not stop the key from working.
constexpr uint16_t kIgnored[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                 XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Null when there is no application object or the platform is not X11.
xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Root of the first screen in the setup, or XCB_WINDOW_NONE when the setup lists no screens.
xcb_window_t rootWindow(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The first keycode that produces the keysym; 0 when none does.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t sym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    // Asks for the whole keycode range in one request. For example, min 8 and max 255 give count
    // 248, and a match at row i is keycode 8 + i.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), uint8_t(count)), nullptr);
    if (!reply)
        return 0;
    // The reply holds count rows of keysyms_per_keycode keysyms, so the keysym of row i, column j
    // sits at i * perCode + j.
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int i = 0; i < count && !found; ++i) {
        for (int j = 0; j < perCode; ++j) {
            if (syms[i * perCode + j] == sym) {
                found = xcb_keycode_t(first + i);
                break;
            }
        }
    }
    // xcb replies are malloc'ed, so they are released with free.
    std::free(reply);
    return found;
}

} // namespace

THotKeyManager::THotKeyManager(QObject* parent) : QObject(parent) {}

THotKeyManager::~THotKeyManager()
{
    unregisterHotKey();
}

bool THotKeyManager::registerHotKey()
{
    // Already registered: the call does nothing and reports success.
    if (m_keycode)
        return true;
    xcb_connection_t* c = x11Connection();
    if (!c)
        return false;
    const xcb_window_t root = rootWindow(c);
    const xcb_keycode_t code = keycodeOf(c, kKeysymF11);
    if (root == XCB_WINDOW_NONE || !code)
        return false;
    bool ok = true;
    // One grab per ignored-modifier mask, so the key works with Caps Lock and/or Num Lock on. Each
    // grab is checked synchronously.
    for (uint16_t extra : kIgnored) {
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_grab_key_checked(c, 1, root, kModifiers | extra, code,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            ok = false; // BadAccess: another client holds the combination
            std::free(error);
        }
    }
    if (!ok) {
        // If any grab fails, all four are released, including those that worked, so no partial
        // grab is left.
        for (uint16_t extra : kIgnored)
            xcb_ungrab_key(c, code, root, kModifiers | extra);
        xcb_flush(c);
        return false;
    }
    m_keycode = code;
    // The filter is installed only after every grab succeeds, so a failed call leaves no filter
    // behind.
    qGuiApp->installNativeEventFilter(this);
    return true;
}

void THotKeyManager::unregisterHotKey()
{
    if (!m_keycode)
        return;
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    if (xcb_connection_t* c = x11Connection()) {
        const xcb_window_t root = rootWindow(c);
        for (uint16_t extra : kIgnored)
            xcb_ungrab_key(c, xcb_keycode_t(m_keycode), root, kModifiers | extra);
        xcb_flush(c);
    }
    m_keycode = 0;
}

bool THotKeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_keycode || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The high bit of response_type marks an event sent by another client. It is masked off so
    // such presses are recognized too.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Requires Ctrl and Alt. Other state bits are not checked here; the grabs only deliver the
    // four combinations.
    if (key->detail != m_keycode || (key->state & kModifiers) != kModifiers)
        return false;
    emit hotKeyPressed();
    // Returning true consumes the event, so Qt does not deliver the press to any widget.
    return true;
}

} // namespace korv
