#pragma once

#include <QAbstractButton>
#include <string_view>

namespace quenda::app {

// The close, minimise and zoom buttons that windows without a title bar place themselves. A
// button draws the look ("normal", "rollover", "pressed") that the registered hook windows
// decide for it, or its own look from its state when none does.
class TitleButton : public QAbstractButton {
  public:
    enum class Type { Close = 0, Minimize = 1, Zoom = 2 };
    static constexpr int kWidth = 14;
    static constexpr int kHeight = 16;

    TitleButton(Type type, QWidget* parent = nullptr);
    Type type() const { return type_; }
    // The look the button draws now.
    std::string_view look() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Type type_;
};

}  // namespace quenda::app
