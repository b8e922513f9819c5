#pragma once

#include <memory>

class QWidget;

namespace quenda::app {

// The window the application opens at start: a borderless window with its title buttons and
// the application's name, until the sign-in window takes its place.
std::unique_ptr<QWidget> makeStartWindow();

// Registers the start window as the sign-in kind when no family registered one.
void ensureSignInWindowKind();

}  // namespace quenda::app
