#pragma once

#include <QList>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <functional>
#include <memory>

namespace quenda::app {

// A timer-driven animation whose steps are reported to blocks: whether to start, the value for
// each progress, the progress marks reached, a stop before the end and the end. A missing block
// means the default: start, value 0.0, nothing reported.
class AnimationAdapter {
  public:
    // The curves: 0 ease in and out, 1 ease in, 2 ease out, 3 linear.
    AnimationAdapter(double durationSeconds, unsigned curve);
    ~AnimationAdapter();

    QVariantAnimation& animation() { return *animation_; }
    void setProgressMarks(QList<float> marks) { marks_ = std::move(marks); }
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;
    // The value for the current progress (the value block's answer, else 0.0).
    float currentValue() const { return currentValue_; }

    std::function<bool()> animationShouldStartBlock;
    std::function<void()> animationDidStopBlock;
    std::function<void()> animationDidEndBlock;
    std::function<float(float progress)> valueForProgressBlock;
    std::function<void(float mark)> didReachProgressMarkBlock;

  private:
    void progressed(float progress);

    std::unique_ptr<QVariantAnimation> animation_;
    QList<float> marks_;
    float lastProgress_ = 0;
    float currentValue_ = 0;
    bool stopping_ = false;
};

// A property animation that reports its own end to a block: true when it ran to its end, false
// when it was stopped or replaced early.
class ZuCABasicAnimation : public QPropertyAnimation {
  public:
    ZuCABasicAnimation(QObject* target, const QByteArray& property, QObject* parent = nullptr);
    std::function<void(bool finished)> onAnimationStop;

    // Starts the animation on the target under a key; an animation already running there under
    // the same key is stopped first (it reports false).
    static void add(ZuCABasicAnimation* animation, QObject* target, const QString& key);
};

}  // namespace quenda::app
