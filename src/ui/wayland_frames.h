#pragma once

class QWidget;

namespace ui {

// Waits, a bounded time, until the window has no frame on its way to the compositor, so that
// hiding it next is safe. Qt 6.4's Wayland client destroys a window's pending frame callback
// as the window hides, on the window's thread, while its event thread may be destroying the
// same callback as the compositor answers it: a window hidden just as its frame is shown (a
// progress window that closes the moment its first frame is up) then aborts the program. Does
// nothing on other platforms, or for a window that is not shown.
void SettleFramesBeforeHiding(QWidget* window);

}  // namespace ui
