/*
 * Moves the popup's height through Growing, Holding and Shrinking to Closed, one tick at a time,
 * with a step size taken from the alert speed. Hovering restarts the hold or turns shrinking back
 * into growing, and Renew does the same for new records.
 */
#include "monitor/popup_animation.h"

#include <algorithm>

namespace monitor {

// For height 150, ticks is 50: speed 0 gives divisor 50 and step 3; speed 50 gives 50 - 24 = 26
// and step 5; speed 100 gives divisor 1 and step 150, a single tick.
int PopupStep(int full_height, uint32_t alert_speed) {
    const int height = std::max(full_height, 1);
    const int speed = static_cast<int>(std::min(alert_speed, kMaxAlertSpeed));
    const int ticks = std::max(height / 3, 1);
    // With speed at most 100 the divisor is at least ticks - (ticks - 1) = 1.
    const int divisor = ticks - speed * (ticks - 1) / 100;
    return std::max(height / divisor, 1);
}

PopupAnimation::PopupAnimation(int full_height, uint32_t alert_speed, uint32_t alert_duration_s)
    : full_height_(std::max(full_height, 1)),
      step_(PopupStep(full_height, alert_speed)),
      duration_s_(alert_duration_s) {}

void PopupAnimation::Tick(bool cursor_over, int64_t now_s) {
    switch (phase_) {
        case PopupPhase::Growing:
            if (height_ < full_height_)
                height_ = std::min(height_ + step_, full_height_);
            if (height_ >= full_height_) {
                phase_ = PopupPhase::Holding;
                held_since_s_ = now_s;
            }
            break;
        case PopupPhase::Holding:
            if (cursor_over)
                held_since_s_ = now_s;
            else if (now_s - held_since_s_ > duration_s_)
                phase_ = PopupPhase::Shrinking;
            break;
        case PopupPhase::Shrinking:
            if (cursor_over)
                phase_ = PopupPhase::Growing;
            else if (height_ <= 0)
                phase_ = PopupPhase::Closed;
            else
                height_ = std::max(height_ - step_, 0);
            break;
        case PopupPhase::Closed:
            break;
    }
}

void PopupAnimation::Renew(int64_t now_s) {
    if (phase_ == PopupPhase::Shrinking)
        phase_ = PopupPhase::Growing;
    else if (phase_ == PopupPhase::Holding)
        held_since_s_ = now_s;
}

}  // namespace monitor
