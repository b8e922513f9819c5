#pragma once

#include <QWidget>
#include <functional>

#include "app/toolkit/ClipImageView.h"

namespace quenda::app {

// An image view whose click runs its action.
class ClickableImageView : public ClipImageView {
  public:
    using ClipImageView::ClipImageView;
    std::function<void(QWidget*)> action;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda::app
