/*
 * Adds only a constructor to ZuBaseTextField; click and focus handling are inherited.
 */
#pragma once

#include "app/toolkit/ZuBaseTextField.h"

namespace quenda::app {

class ZuBaseSecureTextField : public ZuBaseTextField {
  public:
    explicit ZuBaseSecureTextField(QWidget* parent = nullptr);
};

}  // namespace quenda::app
