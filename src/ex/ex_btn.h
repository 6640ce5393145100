#pragma once

#include <QPushButton>
#include <functional>

namespace ExBtn {
// The filled "退出登录" button in the theme's colours.
QPushButton* toBtn(std::function<void()> action, QWidget* parent = nullptr);
} // namespace ExBtn
