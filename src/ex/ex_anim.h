#pragma once

class QWidget;

namespace ExAnim {
// When first shown, the view fades in and slides from 16 units left to its place (300 ms, linear, once).
QWidget* toFadeInWithMoveX(QWidget* view);
} // namespace ExAnim
