/*
 * Adds callable hooks to Qt's animations. AnimationAdapter runs a value from 0 to 1, and
 * progressed() turns each eased step into currentValue_ and the marks passed; stopping_ keeps a
 * forced stop from being reported as an end. ZuCABasicAnimation tells its hook whether it ran to
 * the end, and add() uses a shared list to stop the previous animation under the same target and
 * key.
 */
#include "app/toolkit/AnimationAdapter.h"

#include <QEasingCurve>
#include <QPointer>
#include <QVariant>
#include <algorithm>
#include <vector>

namespace quenda::app {

namespace {

QEasingCurve curveOf(unsigned curve) {
    switch (curve) {
        case 0:
            return QEasingCurve::InOutQuad;
        case 1:
            return QEasingCurve::InQuad;
        case 2:
            return QEasingCurve::OutQuad;
        default:
            return QEasingCurve::Linear;
    }
}

}  // namespace

AnimationAdapter::AnimationAdapter(double durationSeconds, unsigned curve)
    : animation_(std::make_unique<QVariantAnimation>()) {
    animation_->setDuration(static_cast<int>(durationSeconds * 1000));
    // Both ends must have the same type, or QVariantAnimation cannot interpolate between them.
    animation_->setStartValue(0.0f);
    animation_->setEndValue(1.0f);
    animation_->setEasingCurve(curveOf(curve));
    QObject::connect(animation_.get(), &QVariantAnimation::valueChanged, animation_.get(),
                     [this](const QVariant& value) { progressed(value.toFloat()); });
    QObject::connect(animation_.get(), &QAbstractAnimation::finished, animation_.get(), [this] {
        if (!stopping_ && animationDidEndBlock) {
            animationDidEndBlock();
        }
    });
}

AnimationAdapter::~AnimationAdapter() {
    // Silences the end hook during destruction; the stop hook is not called either.
    stopping_ = true;
    animation_->stop();
}

void AnimationAdapter::startAnimation() {
    if (animationShouldStartBlock && !animationShouldStartBlock()) {
        return;
    }
    // Reset before start(), which may report its first value at once.
    lastProgress_ = 0;
    animation_->start();
}

void AnimationAdapter::stopAnimation() {
    if (animation_->state() != QAbstractAnimation::Running) {
        return;
    }
    stopping_ = true;
    animation_->stop();
    // Lowered before the hook runs, so a hook that starts the animation again still gets its end
    // reported.
    stopping_ = false;
    if (animationDidStopBlock) {
        animationDidStopBlock();
    }
}

bool AnimationAdapter::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void AnimationAdapter::progressed(float progress) {
    currentValue_ = valueForProgressBlock ? valueForProgressBlock(progress) : 0.0f;
    for (float mark : marks_) {
        // Reports marks above the last progress and up to the new one: a step from 0.4 to 0.6
        // reports 0.5 and 0.6, but not 0.4 again. A mark at 0 is not reported, as the last
        // progress starts there.
        if (mark > lastProgress_ && mark <= progress && didReachProgressMarkBlock) {
            didReachProgressMarkBlock(mark);
        }
    }
    lastProgress_ = progress;
}

ZuCABasicAnimation::ZuCABasicAnimation(QObject* target, const QByteArray& property, QObject* parent)
    : QPropertyAnimation(target, property, parent) {
    connect(this, &QAbstractAnimation::stateChanged, this,
            [this](QAbstractAnimation::State now, QAbstractAnimation::State) {
                if (now == QAbstractAnimation::Stopped && onAnimationStop) {
                    // A 300 ms animation stopped at 120 ms reports false.
                    onAnimationStop(currentTime() >= totalDuration());
                }
            });
}

void ZuCABasicAnimation::add(ZuCABasicAnimation* animation, QObject* target, const QString& key) {
    // The animations running under their keys; entries of gone targets are dropped as we go.
    struct Slot {
        QPointer<QObject> target;
        QString key;
        QPointer<ZuCABasicAnimation> animation;
    };
    static std::vector<Slot> runningByKey;
    std::erase_if(runningByKey, [](const Slot& slot) { return slot.target.isNull(); });
    auto it = std::find_if(runningByKey.begin(), runningByKey.end(), [&](const Slot& slot) {
        return slot.target == target && slot.key == key;
    });
    if (it == runningByKey.end()) {
        runningByKey.push_back({target, key, animation});
    } else {
        // Adding the animation already held under the key must not stop it.
        if (it->animation != nullptr && it->animation != animation) {
            it->animation->stop();
        }
        it->animation = animation;
    }
    animation->start();
}

}  // namespace quenda::app
