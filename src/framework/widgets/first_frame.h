#pragma once

#include <functional>

class QObject;
class QWidget;

// The first frame of a window: the end of the first paint of any of its widgets. Start-up work that can wait
// (requests, TLS roots, the Secret Service) starts after it, so that nothing stands between show() and the
// first thing the user sees.
namespace FirstFrame {
// Runs `then` from the event loop once `window` has painted its first frame, unless `context` is gone by
// then. At once (still from the event loop) when it already has, or when it is not shown: a hidden window
// paints nothing; and after a second at most when a shown window is never drawn.
void whenPainted(QWidget* window, QObject* context, std::function<void()> then);
} // namespace FirstFrame
